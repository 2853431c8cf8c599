/*
 * Decodes a JSON configuration into an InstallConfiguration. Every field is read through helpers
 * that demand the key, reject null and check the JSON type, so any defect ends in a
 * ConfigurationDecodingError naming the key. Only the installer URL's syntax is checked here; the
 * rules on the values themselves are left to validate().
 */
#include <cmath>
#include <limits>
#include <stdexcept>

#include "config/install_configuration.h"
#include "platform/text/json.h"
#include "platform/text/url.h"

namespace kiv {

namespace {

using platform::Json;

// A missing key and a key whose value is null are reported with different messages.
const Json& member(const Json& document, const char* key) {
  auto found = document.find(key);
  if (found == document.end())
    throw ConfigurationDecodingError("The configuration has no value for the key “" +
                                     std::string(key) + "”.");
  if (found->is_null())
    throw ConfigurationDecodingError("The configuration’s value for the key “" + std::string(key) +
                                     "” is null.");
  return *found;
}

std::string string(const Json& document, const char* key) {
  const Json& value = member(document, key);
  if (!value.is_string())
    throw ConfigurationDecodingError("The configuration’s value for the key “" + std::string(key) +
                                     "” is not a string.");
  return value.get<std::string>();
}

int64_t integer(const Json& document, const char* key) {
  const Json& value = member(document, key);
  auto fail = [key] {
    return ConfigurationDecodingError("The configuration’s value for the key “" + std::string(key) +
                                      "” is not a 64-bit integer.");
  };
  // Signed integers pass as they are; unsigned ones must fit in int64_t, so 9223372036854775808 is
  // refused while 9223372036854775807 passes.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
  if (value.is_number_unsigned()) {
    uint64_t number = value.get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) throw fail();
    return static_cast<int64_t>(number);
  }
  if (value.is_number_float()) {
    // An integral value written with a fraction or exponent (1.0, 1e3) is still an integer.
    double number = value.get<double>();
    // The lower bound -9.2233720368547758e18 is exactly -2^63 and is allowed, while 2^63 is
    // excluded because the cast would overflow. So 1e3 gives 1000, 1.5 fails the trunc test, and
    // NaN or infinity fail isfinite.
    if (std::isfinite(number) && std::trunc(number) == number && number >= -9.2233720368547758e18 &&
        number < 9.2233720368547758e18)
      return static_cast<int64_t>(number);
  }
  throw fail();
}

}  // namespace

InstallConfiguration InstallConfiguration::decode(std::string_view json) {
  Json document = Json::parse(json);
  if (!document.is_object())
    throw ConfigurationDecodingError("The configuration is not a JSON object.");
  std::string installerURL = string(document, "installerURL");
  // The URL parser's invalid_argument is rewrapped, so a caller catching
  // ConfigurationDecodingError also sees a malformed URL.
  try {
    platform::parseUrl(installerURL);
  } catch (const std::invalid_argument& error) {
    throw ConfigurationDecodingError(error.what());
  }
  // The arguments must follow the constructor's parameter order. Their evaluation order is
  // unspecified, so when several keys are bad, which one is reported is not fixed, except that
  // installerURL is always read first.
  return InstallConfiguration(integer(document, "schemaVersion"), string(document, "environment"),
                              string(document, "ring"), string(document, "arch"),
                              string(document, "appId"), string(document, "productName"),
                              string(document, "productVersion"), integer(document, "buildNumber"),
                              string(document, "gitSha"), string(document, "teamId"),
                              std::move(installerURL), integer(document, "sizeBytes"),
                              string(document, "sha256"), string(document, "downloadToken"));
}

}  // namespace kiv
