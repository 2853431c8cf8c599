// The telemetry identity file: "identity.json" as the telemetry worker reads it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "platform/text/json.h"
#include "telemetry/identity_error.h"
#include "telemetry/telemetry_identity.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::filesystem::path directory = kiv::fuzz::scratchFolder() / "Attribution";
  static const bool made = std::filesystem::create_directory(directory);
  (void)made;
  const std::filesystem::path file = directory / kiv::TelemetryIdentity::kFileName;
  kiv::fuzz::writeFile(file, bytes);
  try {
    const kiv::platform::Json identity = kiv::TelemetryIdentity::load(directory);
    KIV_FUZZ_CHECK(identity.is_object() && identity.contains("analytics_client_id"));
    KIV_FUZZ_CHECK(
        kiv::TelemetryIdentity::isClientId(identity.at("analytics_client_id").get<std::string>()));
    KIV_FUZZ_CHECK(identity.size() <= 3);
  } catch (const kiv::IdentityError& error) {
    KIV_FUZZ_CHECK(error.kind() == kiv::IdentityError::Kind::fileReadCorruptFile);
  } catch (const kiv::platform::Json::parse_error&) {
  } catch (const kiv::platform::Json::out_of_range&) {
    // The parser's error for a number beyond a double (1e400).
  }
  // An existing identity is never rewritten, and the lock never outlives the call.
  KIV_FUZZ_CHECK(kiv::fuzz::readFile(file) == bytes);
  KIV_FUZZ_CHECK(!std::filesystem::exists(directory / kiv::TelemetryIdentity::kLockName));
  return 0;
}
