/*
 * Runs the kiv-release program as a subprocess with a fixed set of valid options and checks what
 * it writes. One output is the configuration JSON, measured from a 1000-byte disk image. The
 * other, optional output is a copied installer bundle whose own --self-test reports that
 * configuration. The fixture keeps the valid options in a map; release applies per-test changes,
 * where an empty value drops an option, appends extra arguments, and runs the tool with HOME set
 * to the temporary folder. Refusal tests set the output to "previous" before each run and check
 * that it and the bundle destination stay untouched.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config/install_configuration.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"
#include "platform/text/json.h"
#include "tests/support/program_result.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using platform::Json;

// A 32-character download token. Staging accepts it, while 31 characters, an extra dot, or any
// token on production are refused.
const std::string kToken32(32, 'T');

// A disk image to release, the outputs, and the valid options to vary.
class ReleaseToolTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The image holds 1000 bytes of one character, so the expected sizeBytes is known and its hash
    // can be measured independently of the tool.
    testing::writeText(image(), std::string(1000, 'k'));
    options_ = {{"--image", image().string()},
                {"--environment", "production"},
                {"--ring", "stable"},
                {"--arch", "x64"},
                {"--version", "1.4.2"},
                {"--build", "317"},
                {"--git-sha", std::string(40, 'a')},
                {"--team", "R7XW2KQ9LD"},
                {"--output", output().string()}};
  }

  fs::path image() const { return folder_ / "product.dmg"; }
  fs::path output() const { return folder_ / "configuration.json"; }
  fs::path bundleOutput() const { return folder_ / "copy" / "Kiv Office Installer.app"; }

  // Runs kiv-release with the valid options, changed by changes ("" removes an option), and
  // with extra arguments at the end.
  testing::ProgramResult release(const std::map<std::string, std::string>& changes = {},
                                 const std::vector<std::string>& extra = {}) const {
    // Works on a copy, so each call starts from the valid set and changes never leak into later
    // calls.
    std::map<std::string, std::string> options = options_;
    for (const auto& [option, value] : changes) {
      if (value.empty())
        options.erase(option);
      else
        options[option] = value;
    }
    // std::map orders options by name, so the tool receives them sorted rather than in the order
    // written above. Extra arguments come last, which is how a repeated --team reaches the tool.
    std::vector<std::string> arguments = {KIV_RELEASE_TOOL};
    for (const auto& [option, value] : options) {
      arguments.push_back(option);
      arguments.push_back(value);
    }
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return testing::runProgram(arguments, {{"HOME", folder_.path().string()}});
  }

  // The two bundle options are given together; the tool refuses either one alone ("go together").
  std::vector<std::string> withBundle() const {
    return {"--installer-bundle", KIV_BUNDLE_DIR, "--bundle-output", bundleOutput().string()};
  }

  // The one-line report of the installer bundle's own --self-test.
  Json selfTest(const fs::path& bundle) const {
    // The self-test must print nothing on standard error and exactly one JSON document on standard
    // output, otherwise Json::parse throws.
    testing::ProgramResult result = testing::runProgram(
        {(bundle / "Contents/MacOS/kiv-office-installer").string(), "--self-test"},
        {{"HOME", folder_.path().string()}, {"LANG", "C.UTF-8"}});
    EXPECT_EQ(result.standardError, "");
    return Json::parse(result.standardOutput);
  }

 protected:
  testing::TemporaryDirectory folder_;
  std::map<std::string, std::string> options_;
};

TEST_F(ReleaseToolTest, WritesTheMeasuredConfigurationAndABundleThatPassesTheSelfTest) {
  // Only the parent folder is created. The bundle path itself must not exist, because the tool
  // refuses an existing destination ("exists already").
  fs::create_directories(bundleOutput().parent_path());
  testing::ProgramResult result = release({}, withBundle());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;

  const std::string written = platform::readFile(output());
  // The configuration inside the copied bundle must be byte-identical to the --output file.
  EXPECT_EQ(platform::readFile(bundleOutput() / "Contents/Resources/configuration.json"), written);
  InstallConfiguration configuration = InstallConfiguration::decode(written);
  EXPECT_NO_THROW(configuration.validate());
  EXPECT_EQ(configuration.sizeBytes(), 1000);
  EXPECT_EQ(configuration.sha256(), platform::sha256OfFile(image()));
  // The URL is built from the host, environment, ring and version-build-arch, so 1.4.2, 317 and
  // x64 give "1.4.2-build-317-x64.dmg".
  EXPECT_EQ(configuration.installerURL(),
            std::string("https://") + build_settings::kDownloadHostProduction +
                "/kiv-office/production/stable/mac/releases/1.4.2-build-317-x64.dmg");
  EXPECT_EQ(configuration.appId(), "ze.rerazirer");
  EXPECT_EQ(configuration.productName(), "Kiv Office");
  EXPECT_EQ(configuration.gitSha(), std::string(40, 'a'));
  // Production carries an empty download token, which the self-test reports as credentialPresent
  // false.
  EXPECT_EQ(configuration.downloadToken(), "");

  Json report = selfTest(bundleOutput());
  EXPECT_EQ(report["environment"], "production");
  EXPECT_EQ(report["appId"], "ze.rerazirer");
  EXPECT_EQ(report["arch"], "x64");
  EXPECT_EQ(report["productVersion"], "1.4.2");
  EXPECT_EQ(report["buildNumber"], 317);
  EXPECT_EQ(report["credentialPresent"], false);
  // The copy is a whole installer: the original bundle is unchanged.
  EXPECT_NE(platform::readFile(fs::path(KIV_BUNDLE_DIR) / "Contents/Resources/configuration.json"),
            written);
}

TEST_F(ReleaseToolTest, StagingTakesItsHostIdentityAndToken) {
  fs::create_directories(bundleOutput().parent_path());
  // Dropping --output leaves only the bundle to write. Staging gets its own host, a ".staging" app
  // id and a " Staging" product name, and its token shows up as credentialPresent true.
  testing::ProgramResult result = release({{"--environment", "staging"},
                                           {"--ring", "beta"},
                                           {"--arch", "arm64"},
                                           {"--token", kToken32},
                                           {"--output", ""}},
                                          withBundle());
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_FALSE(fs::exists(output()));
  InstallConfiguration configuration = InstallConfiguration::decode(
      platform::readFile(bundleOutput() / "Contents/Resources/configuration.json"));
  EXPECT_EQ(configuration.installerURL(),
            std::string("https://") + build_settings::kDownloadHostStaging +
                "/kiv-office/staging/beta/mac/releases/1.4.2-build-317-arm64.dmg");
  EXPECT_EQ(configuration.productName(), "Kiv Office Staging");
  Json report = selfTest(bundleOutput());
  EXPECT_EQ(report["appId"], "ze.rerazirer.staging");
  EXPECT_EQ(report["credentialPresent"], true);
}

TEST_F(ReleaseToolTest, RefusesEachBrokenRuleByItsKeyAndWritesNothing) {
  struct Case {
    std::map<std::string, std::string> changes;
    std::string key;
  };
  // Each case breaks one rule and names the configuration key the refusal must start with.
  // Production with a token and staging without one both fail on downloadToken, and an empty image
  // fails on sizeBytes.
  const std::vector<Case> cases = {
      {{{"--environment", "prod"}}, "environment"},
      {{{"--environment", "Staging"}, {"--token", kToken32}}, "environment"},
      {{{"--ring", "Stable"}}, "ring"},
      {{{"--arch", "x86_64"}}, "arch"},
      {{{"--arch", "arm64e"}}, "arch"},
      {{{"--version", "1.2"}}, "productVersion"},
      {{{"--version", "01.2.3"}}, "productVersion"},
      {{{"--version", "1.2.3-beta"}}, "productVersion"},
      {{{"--build", "0"}}, "buildNumber"},
      {{{"--build", "-4"}}, "buildNumber"},
      {{{"--git-sha", std::string(39, 'a')}}, "gitSha"},
      {{{"--git-sha", std::string(39, 'a') + "A"}}, "gitSha"},
      {{{"--team", "R7XW2KQ9LE"}}, "teamId"},
      {{{"--token", kToken32}}, "downloadToken"},
      {{{"--environment", "staging"}}, "downloadToken"},
      {{{"--environment", "staging"}, {"--token", std::string(31, 'T')}}, "downloadToken"},
      {{{"--environment", "staging"}, {"--token", kToken32 + "."}}, "downloadToken"},
      {{{"--image", (folder_ / "empty.dmg").string()}}, "sizeBytes"},
  };
  testing::writeText(folder_ / "empty.dmg", "");
  fs::create_directories(bundleOutput().parent_path());
  for (const Case& c : cases) {
    testing::writeText(output(), "previous");
    testing::ProgramResult result = release(c.changes, withBundle());
    SCOPED_TRACE(c.key + ": " + result.standardError);
    EXPECT_EQ(result.exitStatus, 1);
    // rfind with position 0 matches only at the start, so standard error must begin with the
    // prefix. The trailing space keeps a key from matching a longer key name.
    EXPECT_EQ(result.standardError.rfind("kiv-release: refused: " + c.key + " ", 0), 0u);
    EXPECT_NE(result.standardError.find("Nothing was written."), std::string::npos);
    EXPECT_EQ(platform::readFile(output()), "previous");
    // The bundle destination's parent already exists and must still be empty after a refusal.
    EXPECT_TRUE(fs::is_empty(bundleOutput().parent_path()));
  }
}

// Misuse exits with status 2. Unusable input exits with status 1: a missing image, a folder given
// as the image, an existing destination, or a source that is not an installer bundle.
TEST_F(ReleaseToolTest, WrongUseAndUnusableInputWriteNothing) {
  struct Case {
    std::map<std::string, std::string> changes;
    std::vector<std::string> extra;
    int status;
    std::string message;
  };
  // One empty folder serves both as an existing destination and as a source that is not an
  // installer bundle; it must stay empty.
  fs::create_directories(folder_ / "taken.app");
  const std::vector<Case> cases = {
      {{{"--ring", ""}}, {}, 2, "missing --ring"},
      {{}, {"--colour", "blue"}, 2, "unknown option \"--colour\""},
      {{{"--build", "31x"}}, {}, 2, "not a decimal integer (buildNumber)"},
      {{}, {"--installer-bundle", KIV_BUNDLE_DIR}, 2, "go together"},
      {{{"--output", ""}}, {}, 2, "nothing to write"},
      {{}, {"--team", "R7XW2KQ9LD"}, 2, "--team is given twice"},
      {{{"--image", (folder_ / "missing.dmg").string()}}, {}, 1, "missing.dmg"},
      {{{"--image", folder_.path().string()}}, {}, 1, "not a regular file"},
      {{},
       {"--installer-bundle", KIV_BUNDLE_DIR, "--bundle-output", (folder_ / "taken.app")},
       1,
       "exists already"},
      {{},
       {"--installer-bundle", folder_ / "taken.app", "--bundle-output", bundleOutput()},
       1,
       "is not an installer bundle"},
  };
  for (const Case& c : cases) {
    testing::writeText(output(), "previous");
    testing::ProgramResult result = release(c.changes, c.extra);
    SCOPED_TRACE(c.message + ": " + result.standardError);
    EXPECT_EQ(result.exitStatus, c.status);
    EXPECT_NE(result.standardError.find(c.message), std::string::npos);
    EXPECT_EQ(platform::readFile(output()), "previous");
    // No case creates the bundle's parent folder, so its existing afterwards would itself show
    // that something was written.
    EXPECT_FALSE(fs::exists(bundleOutput().parent_path()));
    EXPECT_TRUE(fs::is_empty(folder_ / "taken.app"));
  }
}

TEST_F(ReleaseToolTest, HelpExplainsEveryOption) {
  testing::ProgramResult result = testing::runProgram({KIV_RELEASE_TOOL, "--help"}, {});
  EXPECT_EQ(result.exitStatus, 0);
  for (const char* option :
       {"--image", "--environment", "--ring", "--arch", "--version", "--build", "--git-sha",
        "--team", "--token", "--output", "--installer-bundle", "--bundle-output"})
    EXPECT_NE(result.standardOutput.find(std::string("  ") + option + " "), std::string::npos)
        << option;
}

}  // namespace
}  // namespace kiv
