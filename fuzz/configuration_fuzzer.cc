// configuration.json as the launch reads it: decoded, then validated.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/install_configuration.h"
#include "config/installer_failure.h"
#include "fuzz/fuzz_support.h"
#include "platform/text/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  try {
    const kiv::InstallConfiguration configuration = kiv::InstallConfiguration::decode(document);
    // Every decoded record encodes to a document that decodes to the same record.
    const kiv::platform::Json encoded = configuration.encode();
    KIV_FUZZ_CHECK(kiv::InstallConfiguration::decode(encoded.dump()).encode() == encoded);
    try {
      configuration.validate();
      KIV_FUZZ_CHECK(configuration.sizeBytes() >= 1 && configuration.sizeBytes() <= 4294967296LL);
      KIV_FUZZ_CHECK(configuration.installerURL().starts_with("https://"));
    } catch (const kiv::InstallerFailure&) {
    }
  } catch (const kiv::ConfigurationDecodingError&) {
  } catch (const kiv::platform::Json::parse_error&) {
  } catch (const kiv::platform::Json::out_of_range&) {
    // The parser's error for a number beyond a double (1e400).
  }
  return 0;
}
