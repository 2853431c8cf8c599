/*
 * Holds the fourteen configuration fields, writes them back as JSON and checks them against fixed
 * rules. validate() derives the expected download host and path from the environment, ring,
 * version, build and arch. It then requires every field and every URL part to match, throwing the
 * one "invalidPackage" failure for any mismatch. Version, hex and token formats are checked by
 * small hand-written scanners.
 */
#include "config/install_configuration.h"

#include <algorithm>
#include <stdexcept>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "platform/text/json.h"
#include "platform/text/url.h"

namespace kiv {

// Stores the values unchecked; a configuration is only known good after validate() returns.
InstallConfiguration::InstallConfiguration(int64_t schemaVersion, std::string environment,
                                           std::string ring, std::string arch, std::string appId,
                                           std::string productName, std::string productVersion,
                                           int64_t buildNumber, std::string gitSha,
                                           std::string teamId, std::string installerURL,
                                           int64_t sizeBytes, std::string sha256,
                                           std::string downloadToken)
    : schemaVersion_(schemaVersion),
      environment_(std::move(environment)),
      ring_(std::move(ring)),
      arch_(std::move(arch)),
      appId_(std::move(appId)),
      productName_(std::move(productName)),
      productVersion_(std::move(productVersion)),
      buildNumber_(buildNumber),
      gitSha_(std::move(gitSha)),
      teamId_(std::move(teamId)),
      installerURL_(std::move(installerURL)),
      sizeBytes_(sizeBytes),
      sha256_(std::move(sha256)),
      downloadToken_(std::move(downloadToken)) {}

// Uses the same keys and JSON types that decode demands, integers staying integers, so decoding
// this document again yields the same fields.
platform::Json InstallConfiguration::encode() const {
  return {{"schemaVersion", schemaVersion_},
          {"environment", environment_},
          {"ring", ring_},
          {"arch", arch_},
          {"appId", appId_},
          {"productName", productName_},
          {"productVersion", productVersion_},
          {"buildNumber", buildNumber_},
          {"gitSha", gitSha_},
          {"teamId", teamId_},
          {"installerURL", installerURL_},
          {"sizeBytes", sizeBytes_},
          {"sha256", sha256_},
          {"downloadToken", downloadToken_}};
}

namespace {

// The patterns are checked by hand: a backtracking regex engine recurses once per character and
// would overflow the stack on a long enough value.

// (0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)
bool isThreePartVersion(std::string_view value) {
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (value.empty() || value.front() != '.') return false;
      value.remove_prefix(1);
    }
    size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    // A lone "0" is a valid part; "01" is not.
    if (digits == 0 || (digits > 1 && value.front() == '0')) return false;
    value.remove_prefix(digits);
  }
  return value.empty();
}

// [a-f0-9]{length}
bool isLowercaseHex(std::string_view value, size_t length) {
  // Uppercase hex digits are refused, so the digest must be written in lowercase.
  return value.size() == length && std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// [A-Za-z0-9_-]{32,256}
bool isDownloadToken(std::string_view value) {
  // The length must be between 32 and 256 characters inclusive, and only letters, digits, '_' and
  // '-' are allowed.
  return value.size() >= 32 && value.size() <= 256 &&
         std::all_of(value.begin(), value.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
         });
}

// Exact, case-sensitive comparison against each allowed value.
bool oneOf(const std::string& value, std::initializer_list<std::string_view> allowed) {
  for (std::string_view candidate : allowed)
    if (value == candidate) return true;
  return false;
}

}  // namespace

void InstallConfiguration::validate() const {
  // Only the exact string "staging" selects the staging host and names; any other environment is
  // judged as production and fails the oneOf check below unless it is "production".
  const bool staging = environment_ == "staging";
  const std::string expectedHost =
      staging ? build_settings::kDownloadHostStaging : build_settings::kDownloadHostProduction;
  // For example, production, stable, 1.2.3, build 45 and arm64 give
  // "/kiv-office/production/stable/mac/releases/1.2.3-build-45-arm64.dmg".
  const std::string expectedPath = "/kiv-office/" + environment_ + "/" + ring_ + "/mac/releases/" +
                                   productVersion_ + "-build-" + std::to_string(buildNumber_) +
                                   "-" + arch_ + ".dmg";

  platform::UrlParts url;
  // A URL that does not parse gets the same "invalidPackage" failure as any other broken rule.
  try {
    url = platform::parseUrl(installerURL_);
  } catch (const std::invalid_argument&) {
    throw InstallerFailure::fromKey("invalidPackage");
  }

  // sizeBytes must be from 1 to 4294967296 (4 GiB). Staging requires a well-formed download token,
  // and production requires the token to be empty. The URL must be plain https on the expected
  // host, with no port, credentials, query or fragment.
  const bool valid =
      schemaVersion_ == 1 && oneOf(environment_, {"staging", "production"}) &&
      oneOf(ring_, {"alpha", "beta", "rc", "stable"}) && oneOf(arch_, {"arm64", "x64"}) &&
      appId_ == (staging ? "ze.rerazirer.staging" : "ze.rerazirer") &&
      productName_ == (staging ? "Kiv Office Staging" : "Kiv Office") &&
      isThreePartVersion(productVersion_) && buildNumber_ >= 1 && sizeBytes_ >= 1 &&
      sizeBytes_ <= 4294967296LL && isLowercaseHex(sha256_, 64) && isLowercaseHex(gitSha_, 40) &&
      teamId_ == "R7XW2KQ9LD" && url.scheme == "https" && url.host == expectedHost && !url.port &&
      !url.user && !url.password && !url.query && !url.fragment && url.path == expectedPath &&
      (staging ? isDownloadToken(downloadToken_) : downloadToken_.empty());
  if (!valid) throw InstallerFailure::fromKey("invalidPackage");
}

}  // namespace kiv
