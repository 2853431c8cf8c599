/*
 * Calls TelemetryEvent::record directly with a staging configuration and a fixed identity. It
 * checks how each known event name maps to component, page, action and state, and when attribution
 * is copied from the identity. It also checks how iso8601WithMilliseconds formats UTC time points,
 * including leap days and times before 1970.
 */
#include "telemetry/telemetry_event.h"

#include <gtest/gtest.h>

#include <chrono>

#include "build_settings.h"
#include "platform/text/iso8601.h"
#include "platform/text/json.h"

namespace kiv {
namespace {

using platform::Json;

InstallConfiguration stagingConfiguration() {
  return InstallConfiguration(
      1, "staging", "beta", "arm64", "ze.rerazirer.staging", "Kiv Office Staging", "26.5.0", 77,
      std::string(40, 'b'), "ABCDE12345",
      std::string("https://") + build_settings::kDownloadHostStaging + "/k.dmg", 1024,
      std::string(64, 'b'), "token");
}

// A minimal identity with a schema version and client id but no attribution_cid.
const Json kIdentity = {{"schema_version", 1},
                        {"analytics_client_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}};

TEST(TelemetryEventTest, NamesDecideComponentActionAndState) {
  struct Case {
    const char* name;
    const char* component;
    const char* action;
    const char* state;
  };
  // The six known names, with the part each one decides; page always equals component.
  const Case cases[] = {
      {"kiv_downloader_open", "downloader", "open", "success"},
      {"kiv_download_completed", "downloader", "download", "success"},
      {"kiv_download_failed", "downloader", "download", "failed"},
      {"kiv_install_started", "installer", "install", "started"},
      {"kiv_install_completed", "installer", "install", "success"},
      {"kiv_install_failed", "installer", "install", "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(TelemetryEvent::isKnownName(c.name));
    // The id and time strings are passed in, so the event builder does not generate them itself.
    Json event = TelemetryEvent::record(c.name, stagingConfiguration(), kIdentity, "id", "time");
    // 16 keys, the same count as the full production event the installer test spells out.
    EXPECT_EQ(event.size(), 16u);
    EXPECT_EQ(event.at("event_name"), c.name);
    EXPECT_EQ(event.at("component"), c.component);
    EXPECT_EQ(event.at("page"), c.component);
    EXPECT_EQ(event.at("action"), c.action);
    EXPECT_EQ(event.at("state"), c.state);
    EXPECT_EQ(event.at("environment"), "staging");
    EXPECT_EQ(event.at("version"), "26.5.0");
    EXPECT_EQ(event.at("build_number"), 77);
  }
}

TEST(TelemetryEventTest, AttributionIsCopiedOnlyWhenTheIdentityHasIt) {
  Json attributed = kIdentity;
  attributed["attribution_cid"] = "123.456";
  Json event =
      TelemetryEvent::record("kiv_install_failed", stagingConfiguration(), attributed, "id", "t");
  // One key more than the 16 base keys, because the identity carried attribution_cid.
  EXPECT_EQ(event.size(), 17u);
  EXPECT_EQ(event.at("attribution_cid"), "123.456");
  EXPECT_FALSE(
      TelemetryEvent::record("kiv_install_failed", stagingConfiguration(), kIdentity, "id", "t")
          .contains("attribution_cid"));
}

TEST(TelemetryEventTest, TimeStampsAreUtcWithMilliseconds) {
  using namespace std::chrono;
  // A leap day with 7 ms must pad the milliseconds to 007. The 1969 case lies before the epoch, so
  // its negative offset must still print 23:59:59.999 and not round into the next second or day.
  const std::pair<sys_time<milliseconds>, const char*> cases[] = {
      {sys_days{2026y / December / 12} + 13h + 20min + 43s + 123ms, "2026-12-12T13:20:43.123Z"},
      {sys_days{2000y / February / 29} + 7ms, "2000-02-29T00:00:00.007Z"},
      {sys_days{1969y / December / 31} + 23h + 59min + 59s + 999ms, "1969-12-31T23:59:59.999Z"},
  };
  for (const auto& [time, text] : cases)
    EXPECT_EQ(platform::iso8601WithMilliseconds(system_clock::time_point(time)), text);
}

}  // namespace
}  // namespace kiv
