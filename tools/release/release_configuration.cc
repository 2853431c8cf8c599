/*
 * Turns a release request into an InstallConfiguration, leaving every decision to the installer's
 * own validate(). The image is stat'ed for its size. Each given value is then tried alone among
 * placeholder values that pass, so the first failing check names its key and rule in a
 * RefusedRule. Only when every value passes alone is the image hashed and the full set validated,
 * which catches rules that span fields. configurationDocument serializes the result and reads it
 * back through decode and validate.
 */
#include "tools/release/release_configuration.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "platform/text/json.h"

namespace kiv::release {

namespace {

// The values the tool is given or measures; the rest is derived from them.
struct Fields {
  std::string environment;
  std::string ring;
  std::string arch;
  std::string productVersion;
  int64_t buildNumber = 0;
  std::string gitSha;
  std::string teamId;
  int64_t sizeBytes = 0;
  std::string sha256;
  std::string downloadToken;
};

InstallConfiguration configurationOf(const Fields& f) {
  // Only the exact text "staging" selects the staging host and identifiers; any other environment
  // gets the production ones. For production, ring stable, version 1.4.2, build 7 and arm64, the
  // URL ends in /kiv-office/production/stable/mac/releases/1.4.2-build-7-arm64.dmg.
  const bool staging = f.environment == "staging";
  const std::string host =
      staging ? build_settings::kDownloadHostStaging : build_settings::kDownloadHostProduction;
  const std::string url = "https://" + host + "/kiv-office/" + f.environment + "/" + f.ring +
                          "/mac/releases/" + f.productVersion + "-build-" +
                          std::to_string(f.buildNumber) + "-" + f.arch + ".dmg";
  return InstallConfiguration(
      1, f.environment, f.ring, f.arch, staging ? "ze.rerazirer.staging" : "ze.rerazirer",
      staging ? "Kiv Office Staging" : "Kiv Office", f.productVersion, f.buildNumber, f.gitSha,
      f.teamId, url, f.sizeBytes, f.sha256, f.downloadToken);
}

bool accepted(const Fields& fields) {
  try {
    configurationOf(fields).validate();
    return true;
  } catch (const InstallerFailure&) {
    return false;
  }
}

// One given value: its key, how to put it into fields, and its rule in words.
struct Check {
  const char* key;
  // take copies one field from the given values (second argument) into a trial set; rule words the
  // refusal using the given values.
  std::function<void(Fields&, const Fields&)> take;
  std::function<std::string(const Fields&)> rule;
};

std::string quoted(const std::string& value) {
  return "\"" + value + "\"";
}

const std::vector<Check>& checks() {
  // The order decides which key is reported when several values are wrong: the first failing entry
  // wins.
  static const std::vector<Check> table = {
      {"environment", [](Fields& f, const Fields& g) { f.environment = g.environment; },
       [](const Fields& g) {
         return "must be production or staging, not " + quoted(g.environment);
       }},
      {"ring", [](Fields& f, const Fields& g) { f.ring = g.ring; },
       [](const Fields& g) {
         return "must be one of alpha, beta, rc, stable, not " + quoted(g.ring);
       }},
      {"arch", [](Fields& f, const Fields& g) { f.arch = g.arch; },
       [](const Fields& g) { return "must be arm64 or x64, not " + quoted(g.arch); }},
      {"productVersion", [](Fields& f, const Fields& g) { f.productVersion = g.productVersion; },
       [](const Fields& g) {
         return "must be three decimal numbers without leading zeros, like 1.4.2, not " +
                quoted(g.productVersion);
       }},
      {"buildNumber", [](Fields& f, const Fields& g) { f.buildNumber = g.buildNumber; },
       [](const Fields& g) { return "must be at least 1, not " + std::to_string(g.buildNumber); }},
      {"sizeBytes", [](Fields& f, const Fields& g) { f.sizeBytes = g.sizeBytes; },
       [](const Fields& g) {
         return "the image must hold 1 to 4294967296 bytes, not " + std::to_string(g.sizeBytes);
       }},
      {"gitSha", [](Fields& f, const Fields& g) { f.gitSha = g.gitSha; },
       [](const Fields& g) {
         return "must be 40 lower-case hexadecimal digits, not " + quoted(g.gitSha);
       }},
      {"teamId", [](Fields& f, const Fields& g) { f.teamId = g.teamId; },
       [](const Fields& g) {
         return "must be the team the installer requires of the product, not " + quoted(g.teamId);
       }},
      {"downloadToken", [](Fields& f, const Fields& g) { f.downloadToken = g.downloadToken; },
       [](const Fields& g) -> std::string {
         if (g.environment == "staging")
           return "in staging must be 32 to 256 characters of A-Z, a-z, 0-9, _ and -";
         return "must be empty in production (give no --token)";
       }},
  };
  return table;
}

// Values that pass every rule in the environment (production when it is not a known one).
Fields acceptedFields(const std::string& environment) {
  // An unknown environment falls back to production here, so for it only the environment check,
  // which copies the given text in, fails.
  Fields f;
  f.environment = environment == "staging" ? "staging" : "production";
  f.ring = "stable";
  f.arch = "arm64";
  f.productVersion = "1.0.0";
  f.buildNumber = 1;
  f.gitSha = std::string(40, '0');
  f.teamId = "R7XW2KQ9LD";
  f.sizeBytes = 1;
  f.sha256 = std::string(64, '0');
  f.downloadToken = f.environment == "staging" ? std::string(32, 'a') : "";
  return f;
}

}  // namespace

InstallConfiguration releaseConfiguration(const ReleaseRequest& request) {
  struct stat status {};
  if (::stat(request.image.c_str(), &status) != 0)
    throw platform::fileError(errno, "read the image", request.image);
  if (!S_ISREG(status.st_mode))
    throw platform::fileError(EINVAL, "read the image (not a regular file)", request.image);

  Fields given;
  given.environment = request.environment;
  given.ring = request.ring;
  given.arch = request.arch;
  given.productVersion = request.productVersion;
  given.buildNumber = request.buildNumber;
  given.gitSha = request.gitSha;
  given.teamId = request.teamId;
  // Measured, not given: this is the size the installer will see, and the sizeBytes check bounds
  // it.
  given.sizeBytes = static_cast<int64_t>(status.st_size);
  given.downloadToken = request.downloadToken;

  // The installer's rules decide; to name the broken one, each given value is tried alone
  // among values that pass.
  for (const Check& check : checks()) {
    // The trial starts from values for the given environment, so the token is judged by that
    // environment's rule.
    Fields trial = acceptedFields(given.environment);
    check.take(trial, given);
    if (!accepted(trial)) throw RefusedRule(check.key, check.rule(given));
  }

  // Hashing reads the whole image, so it runs only after every cheap check has passed.
  given.sha256 = platform::sha256OfFile(request.image);
  InstallConfiguration configuration = configurationOf(given);
  // Each value passed alone, so a failure here comes from their combination. It is reported
  // against the URL derived from them, which is why the configuration is built before this check.
  if (!accepted(given))
    throw RefusedRule("installerURL", configuration.installerURL() +
                                          " does not pass the rules for this build's download "
                                          "host");
  return configuration;
}

std::string configurationDocument(const InstallConfiguration& configuration) {
  // Indented by two spaces, with a trailing newline.
  std::string text = configuration.encode().dump(2) + "\n";
  try {
    // The exact text to be written must decode and pass validate again; any exception there
    // becomes a RefusedRule.
    InstallConfiguration::decode(text).validate();
  } catch (const std::exception&) {
    throw RefusedRule("configuration.json", "the written document does not read back the same");
  }
  return text;
}

}  // namespace kiv::release
