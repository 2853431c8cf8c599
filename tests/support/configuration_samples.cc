/*
 * Builds sample install configuration documents as JSON, for production and a staging variant
 * derived from it, and decodes one into an InstallConfiguration. installerURL is computed last
 * from the other fields by expectedInstallerURL, so a variant that changes environment, ring,
 * version, build or arch has to compute it again.
 */
#include "tests/support/configuration_samples.h"

#include "build_settings.h"
#include "platform/text/json.h"

namespace kiv::testing {

std::string expectedInstallerURL(const platform::Json& document) {
  const bool staging = document["environment"] == "staging";
  // Any environment other than staging takes the production host; the production sample yields
  // that host followed by /kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg.
  return std::string("https://") +
         (staging ? build_settings::kDownloadHostStaging
                  : build_settings::kDownloadHostProduction) +
         "/kiv-office/" + document["environment"].get<std::string>() + "/" +
         document["ring"].get<std::string>() + "/mac/releases/" +
         document["productVersion"].get<std::string>() + "-build-" +
         std::to_string(document["buildNumber"].get<int64_t>()) + "-" +
         document["arch"].get<std::string>() + ".dmg";
}

platform::Json productionConfigurationJson() {
  platform::Json document = {
      {"schemaVersion", 1},
      {"environment", "production"},
      {"ring", "stable"},
      {"arch", "arm64"},
      {"appId", "ze.rerazirer"},
      {"productName", "Kiv Office"},
      {"productVersion", "1.4.2"},
      {"buildNumber", 317},
      {"gitSha", "3f786850e387550fdab836ed7e6dc881de23001b"},
      {"teamId", "R7XW2KQ9LD"},
      {"sizeBytes", 268435456},
      {"sha256", std::string(64, 'a')},
      {"downloadToken", ""},
  };
  document["installerURL"] = expectedInstallerURL(document);
  return document;
}

platform::Json stagingConfigurationJson() {
  platform::Json document = productionConfigurationJson();
  document["environment"] = "staging";
  document["ring"] = "beta";
  document["appId"] = "ze.rerazirer.staging";
  document["productName"] = "Kiv Office Staging";
  document["downloadToken"] = std::string(32, 'T');
  // Computed again because environment and ring changed; left alone it would keep the production
  // URL.
  document["installerURL"] = expectedInstallerURL(document);
  return document;
}

InstallConfiguration productionConfiguration(int64_t sizeBytes, const std::string& sha256) {
  platform::Json document = productionConfigurationJson();
  document["sizeBytes"] = sizeBytes;
  document["sha256"] = sha256;
  // Size and digest do not enter the URL, so installerURL stays as built; serialising and decoding
  // runs the sample through the same parsing as a document read from text.
  return InstallConfiguration::decode(document.dump());
}

}  // namespace kiv::testing
