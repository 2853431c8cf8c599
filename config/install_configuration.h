#pragma once
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/text/json_fwd.h"

namespace kiv {

// What this build of the installer installs. Immutable; held by value by every component.
class InstallConfiguration {
 public:
  InstallConfiguration(int64_t schemaVersion, std::string environment, std::string ring,
                       std::string arch, std::string appId, std::string productName,
                       std::string productVersion, int64_t buildNumber, std::string gitSha,
                       std::string teamId, std::string installerURL, int64_t sizeBytes,
                       std::string sha256, std::string downloadToken);

  // Strict decoding: every key required, exact JSON types, integral in-range numbers and an
  // installerURL that parses; extra keys are ignored. Throws a ConfigurationDecodingError or
  // the JSON parser's error.
  static InstallConfiguration decode(std::string_view json);

  // The fourteen keys back, each in its JSON type.
  platform::Json encode() const;

  // Throws the "invalidPackage" InstallerFailure when any rule is broken.
  void validate() const;

  int64_t schemaVersion() const { return schemaVersion_; }
  const std::string& environment() const { return environment_; }
  const std::string& ring() const { return ring_; }
  const std::string& arch() const { return arch_; }
  const std::string& appId() const { return appId_; }
  const std::string& productName() const { return productName_; }
  const std::string& productVersion() const { return productVersion_; }
  int64_t buildNumber() const { return buildNumber_; }
  const std::string& gitSha() const { return gitSha_; }
  const std::string& teamId() const { return teamId_; }
  const std::string& installerURL() const { return installerURL_; }
  int64_t sizeBytes() const { return sizeBytes_; }
  const std::string& sha256() const { return sha256_; }
  const std::string& downloadToken() const { return downloadToken_; }

 private:
  int64_t schemaVersion_;
  std::string environment_;
  std::string ring_;
  std::string arch_;
  std::string appId_;
  std::string productName_;
  std::string productVersion_;
  int64_t buildNumber_;
  std::string gitSha_;
  std::string teamId_;
  std::string installerURL_;
  int64_t sizeBytes_;
  std::string sha256_;
  std::string downloadToken_;
};

// A configuration document that does not decode: missing key, null, wrong type, bad number.
class ConfigurationDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kiv
