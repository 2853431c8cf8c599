/*
 * Tests how InstallConfiguration decodes a JSON document and then validates it. Decoding throws on
 * missing, null, mistyped or non-integral fields and on malformed text. Validation throws an
 * InstallerFailure for a document that decodes but breaks a rule. Each rule row starts from the
 * production or staging sample and overwrites one key. Where that key feeds the download address,
 * the row also recomputes installerURL, so only the field under test differs. The passes helper
 * turns validation into a boolean and checks that every rejection carries the same localized
 * message and the general reason.
 */
#include "config/install_configuration.h"

#include <gtest/gtest.h>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "locale/localized.h"
#include "platform/text/json.h"
#include "tests/support/configuration_samples.h"

namespace kiv {
namespace {

using platform::Json;
using testing::expectedInstallerURL;
using testing::productionConfigurationJson;
using testing::stagingConfigurationJson;

// Returns whether validation succeeds. Decoding happens outside the try block, so a decoding
// exception propagates to the caller instead of counting as a rejection, which is why RuleTable
// adds its own catch.
bool passes(const Json& document) {
  InstallConfiguration configuration = InstallConfiguration::decode(document.dump());
  try {
    configuration.validate();
    return true;
  } catch (const InstallerFailure& failure) {
    // A validation failure with any other message or reason still makes passes return false, but
    // it records a failed expectation.
    EXPECT_EQ(failure.message(), L("invalidPackage"));
    EXPECT_EQ(failure.reason(), InstallerFailureReason::general);
    return false;
  }
}

// One row of the rule table: why labels the failure output, staging picks the starting sample, key
// and value name the single field overwritten, and accepted is the expected validation outcome.
struct RuleCase {
  const char* why;
  bool staging;
  const char* key;
  Json value;
  bool accepted;
  // Rows that change environment, ring, arch, productVersion or buildNumber set this, so an
  // accepted value is not rejected merely because the sample's old URL no longer matches.
  bool fixUrl = false;  // recompute installerURL from the changed fields
};

// URL rows are built from these two pieces and change one part of the address at a time: a plain
// https URL on this host with exactly this path. An explicit :443 port, any user info, even an
// empty one, an empty query, a fragment or a dot segment all fail.
const std::string kHost = build_settings::kDownloadHostProduction;
const std::string kPath = "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg";

// Boundaries the table pins down: schemaVersion is only 1, sizeBytes runs from 1 through
// 4294967296 inclusive, sha256 must be 64 lower-case hex characters and gitSha 40. A staging
// downloadToken must be 32 to 256 characters of letters, digits, underscore and hyphen, while a
// production token such as "x" is rejected. A trailing newline fails in every field tried, a
// 100000-digit version component still passes, and a path ending in %2Edmg is accepted where a
// missing .dmg is not.
std::vector<RuleCase> ruleCases() {
  return {
      {"schema 1", false, "schemaVersion", 1, true},
      {"schema 2", false, "schemaVersion", 2, false},
      {"schema 0", false, "schemaVersion", 0, false},
      {"environment capitalised", false, "environment", "Staging", false, true},
      {"environment prod", false, "environment", "prod", false, true},
      {"ring capitalised", false, "ring", "Stable", false, true},
      {"ring alpha", false, "ring", "alpha", true, true},
      {"ring rc", false, "ring", "rc", true, true},
      {"arch x64", false, "arch", "x64", true, true},
      {"arch x86_64", false, "arch", "x86_64", false, true},
      {"arch arm64e", false, "arch", "arm64e", false, true},
      {"production with staging appId", false, "appId", "ze.rerazirer.staging", false},
      {"production with staging name", false, "productName", "Kiv Office Staging", false},
      {"staging with production appId", true, "appId", "ze.rerazirer", false},
      {"staging with production name", true, "productName", "Kiv Office", false},
      {"version 0.0.0", false, "productVersion", "0.0.0", true, true},
      {"version 10.20.30", false, "productVersion", "10.20.30", true, true},
      {"version 1.2", false, "productVersion", "1.2", false, true},
      {"version 1.2.3.4", false, "productVersion", "1.2.3.4", false, true},
      {"version 01.2.3", false, "productVersion", "01.2.3", false, true},
      {"version 1.02.3", false, "productVersion", "1.02.3", false, true},
      {"version 1.2.3-beta", false, "productVersion", "1.2.3-beta", false, true},
      {"version v1.2.3", false, "productVersion", "v1.2.3", false, true},
      {"build 1", false, "buildNumber", 1, true, true},
      {"build 0", false, "buildNumber", 0, false, true},
      {"build negative", false, "buildNumber", -5, false, true},
      {"size 1", false, "sizeBytes", 1, true},
      {"size 4 GiB", false, "sizeBytes", 4294967296LL, true},
      {"size 4 GiB + 1", false, "sizeBytes", 4294967297LL, false},
      {"size 0", false, "sizeBytes", 0, false},
      {"size negative", false, "sizeBytes", -1, false},
      {"sha256 upper case", false, "sha256", "A" + std::string(63, 'a'), false},
      {"sha256 too long", false, "sha256", std::string(65, 'a'), false},
      {"sha256 too short", false, "sha256", std::string(63, 'a'), false},
      {"gitSha upper case", false, "gitSha", "F" + std::string(39, 'f'), false},
      {"gitSha too long", false, "gitSha", std::string(41, 'f'), false},
      {"gitSha too short", false, "gitSha", std::string(39, 'f'), false},
      {"team other", false, "teamId", "R7XW2KQ9LE", false},
      {"team lower case", false, "teamId", "r7xw2kq9ld", false},
      {"url http", false, "installerURL", "http://" + kHost + kPath, false},
      {"url port 443", false, "installerURL", "https://" + kHost + ":443" + kPath, false},
      {"url user", false, "installerURL", "https://me@" + kHost + kPath, false},
      {"url user and password", false, "installerURL", "https://me:pw@" + kHost + kPath, false},
      {"url empty user", false, "installerURL", "https://@" + kHost + kPath, false},
      {"url query", false, "installerURL", "https://" + kHost + kPath + "?a=1", false},
      {"url empty query", false, "installerURL", "https://" + kHost + kPath + "?", false},
      {"url fragment", false, "installerURL", "https://" + kHost + kPath + "#top", false},
      {"url other host", false, "installerURL", "https://evil.example" + kPath, false},
      {"url staging host", false, "installerURL",
       std::string("https://") + build_settings::kDownloadHostStaging + kPath, false},
      {"url host case", false, "installerURL", "https://DOWNLOADS.KIVOFFICE.EXAMPLE" + kPath,
       false},
      {"url other build", false, "installerURL",
       "https://" + kHost + "/kiv-office/production/stable/mac/releases/1.4.2-build-318-arm64.dmg",
       false},
      {"url other arch", false, "installerURL",
       "https://" + kHost + "/kiv-office/production/stable/mac/releases/1.4.2-build-317-x64.dmg",
       false},
      {"url no .dmg", false, "installerURL",
       "https://" + kHost + "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64",
       false},
      {"url dot segment", false, "installerURL",
       "https://" + kHost +
           "/kiv-office/./production/stable/mac/releases/1.4.2-build-317-arm64.dmg",
       false},
      {"url percent-encoded path", false, "installerURL",
       "https://" + kHost +
           "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64%2Edmg",
       true},
      {"url relative", false, "installerURL", "kiv-office/production.dmg", false},
      {"url upper-case scheme", false, "installerURL", "HTTPS://" + kHost + kPath, false},
      {"url mixed-case scheme", false, "installerURL", "Https://" + kHost + kPath, false},
      {"url one slash", false, "installerURL", "https:/" + kHost + kPath, false},
      {"url three slashes", false, "installerURL", "https:///" + kHost + kPath, false},
      {"staging with production host", true, "installerURL",
       "https://" + kHost + "/kiv-office/staging/beta/mac/releases/1.4.2-build-317-arm64.dmg",
       false},
      {"version trailing newline", false, "productVersion", "1.4.2\n", false, true},
      {"version very long", false, "productVersion", "1.4." + std::string(100000, '9'), true, true},
      {"version very long, bad end", false, "productVersion",
       "1.4." + std::string(100000, '9') + "x", false, true},
      {"sha256 trailing newline", false, "sha256", std::string(63, 'a') + "\n", false},
      {"staging token trailing newline", true, "downloadToken", std::string(32, 'a') + "\n", false},
      {"staging token very long", true, "downloadToken", std::string(100000, 'a'), false},
      {"production token", false, "downloadToken", "x", false},
      {"staging empty token", true, "downloadToken", "", false},
      {"staging token 31", true, "downloadToken", std::string(31, 'a'), false},
      {"staging token 32", true, "downloadToken", std::string(32, 'a'), true},
      {"staging token 256", true, "downloadToken", std::string(256, 'Z'), true},
      {"staging token 257", true, "downloadToken", std::string(257, 'a'), false},
      {"staging token alphabet", true, "downloadToken", "abcXYZ019_-" + std::string(21, 'q'), true},
      {"staging token dot", true, "downloadToken", std::string(31, 'a') + ".", false},
      {"staging token plus", true, "downloadToken", std::string(31, 'a') + "+", false},
      {"staging token slash", true, "downloadToken", std::string(31, 'a') + "/", false},
  };
}

// Both unmodified samples must validate, since every rule row relies on them as a passing
// baseline.
TEST(InstallConfigurationValidate, SamplesPass) {
  EXPECT_TRUE(passes(productionConfigurationJson()));
  EXPECT_TRUE(passes(stagingConfigurationJson()));
}

TEST(InstallConfigurationValidate, RuleTable) {
  for (const RuleCase& rule : ruleCases()) {
    Json document = rule.staging ? stagingConfigurationJson() : productionConfigurationJson();
    // operator[] replaces the key's value, leaving the rest of the sample unchanged.
    document[rule.key] = rule.value;
    // Recomputed after the change so the address reflects the new field values rather than the
    // sample's.
    if (rule.fixUrl) document["installerURL"] = expectedInstallerURL(document);
    bool accepted = false;
    try {
      accepted = passes(document);
    } catch (const std::exception& error) {
      accepted = false;  // an unparsable URL does not even decode
    }
    // The row's why is streamed so a failing row names itself, since every row runs inside this
    // one test.
    EXPECT_EQ(accepted, rule.accepted) << rule.why;
  }
}

// An unknown key, even one holding an array, stops neither decoding nor validation.
TEST(InstallConfigurationValidate, ExtraKeyIsIgnored) {
  Json document = productionConfigurationJson();
  document["somethingElse"] = {1, 2, 3};
  EXPECT_TRUE(passes(document));
}

// For each key of the production sample, three variants must each fail to decode: the key removed,
// the key set to null, and the key given the other kind of value (the number 7 for a string field,
// the string "7" otherwise).
TEST(InstallConfigurationDecode, EveryKeyIsRequiredWithItsType) {
  const Json valid = productionConfigurationJson();
  for (const auto& [key, value] : valid.items()) {
    Json missing = valid;
    missing.erase(key);
    EXPECT_THROW(InstallConfiguration::decode(missing.dump()), ConfigurationDecodingError) << key;

    Json null = valid;
    null[key] = nullptr;
    EXPECT_THROW(InstallConfiguration::decode(null.dump()), ConfigurationDecodingError) << key;

    Json wrongType = valid;
    wrongType[key] = value.is_string() ? Json(7) : Json("7");
    EXPECT_THROW(InstallConfiguration::decode(wrongType.dump()), ConfigurationDecodingError) << key;
  }
}

// buildNumber must be an integer that fits int64_t: 317.0 and 3.17e2 decode because they equal
// 317, while 317.5, true, 9223372036854775808 and 1e300 do not. -9223372036854775808 is the lowest
// value and decodes.
TEST(InstallConfigurationDecode, NumbersMustBeIntegralAndInRange) {
  struct Case {
    const char* literal;
    bool decodes;
  } cases[] = {
      {"317", true},
      {"317.0", true},
      {"3.17e2", true},
      {"317.5", false},
      {"true", false},
      {"9223372036854775807", true},
      {"9223372036854775808", false},
      {"-9223372036854775808", true},
      {"1e300", false},
  };
  std::string base = productionConfigurationJson().dump();
  for (const Case& c : cases) {
    std::string text = base;
    // The literal is spliced into the serialized text so each form reaches the decoder exactly as
    // written. 17 is the length of "buildNumber":317, and the search expects dump to write no
    // space after the colon.
    text.replace(text.find("\"buildNumber\":317"), 17, std::string("\"buildNumber\":") + c.literal);
    bool decoded = true;
    try {
      InstallConfiguration::decode(text);
    } catch (const std::exception&) {
      decoded = false;
    }
    EXPECT_EQ(decoded, c.decodes) << c.literal;
  }
}

// Truncated text and a top-level array may fail with any exception. A URL holding a space and a
// control character must fail specifically as ConfigurationDecodingError.
TEST(InstallConfigurationDecode, MalformedDocumentsFail) {
  EXPECT_ANY_THROW(InstallConfiguration::decode("{"));
  EXPECT_ANY_THROW(InstallConfiguration::decode("[]"));
  Json badUrl = productionConfigurationJson();
  badUrl["installerURL"] = "https://exa mple.com/\x01";
  EXPECT_THROW(InstallConfiguration::decode(badUrl.dump()), ConfigurationDecodingError);
}

// Round trip: encode must give back the same JSON the staging sample decoded from, and the typed
// accessors return its values, such as build 317 and a 32-character token.
TEST(InstallConfigurationDecode, EncodesBackToTheSameShape) {
  Json document = stagingConfigurationJson();
  InstallConfiguration configuration = InstallConfiguration::decode(document.dump());
  EXPECT_EQ(configuration.encode(), document);
  EXPECT_EQ(configuration.buildNumber(), 317);
  EXPECT_EQ(configuration.downloadToken(), std::string(32, 'T'));
}

}  // namespace
}  // namespace kiv
