#pragma once
#include <stdexcept>
#include <string>

#include "config/install_configuration.h"
#include "tools/release/release_request.h"

namespace kiv::release {

// A release the installer would refuse: the configuration key and the rule it breaks.
class RefusedRule : public std::runtime_error {
 public:
  RefusedRule(std::string key, std::string rule)
      : std::runtime_error(key + ": " + rule), key_(std::move(key)), rule_(std::move(rule)) {}
  const std::string& key() const { return key_; }
  const std::string& rule() const { return rule_; }

 private:
  std::string key_;
  std::string rule_;
};

// The configuration of the request: the image measured, appId, productName and installerURL
// derived from the environment and the build's download hosts, and accepted by
// InstallConfiguration::validate(). Throws RefusedRule naming the first broken rule, or
// std::system_error when the image cannot be read.
InstallConfiguration releaseConfiguration(const ReleaseRequest& request);

// The configuration.json text, checked by decoding and validating it again.
std::string configurationDocument(const InstallConfiguration& configuration);

}  // namespace kiv::release
