// A telemetry process killed with SIGKILL during a 1000-event burst, then a new recorder: every
// spool file parses, no event that was stored is lost, none reaches the collector twice.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

#include "tests/support/telemetry_kill_run.h"

namespace kiv {
namespace {

using testing::KillPoint;
using testing::KillWatch;

}  // namespace
}  // namespace kiv

namespace kiv::testing {
void PrintTo(const KillPoint& point, std::ostream* out) {
  *out << point.name;
}
}  // namespace kiv::testing

namespace kiv {
namespace {

class SpoolCrashTest : public ::testing::TestWithParam<KillPoint> {};

TEST_P(SpoolCrashTest, KilledBurstLosesNoStoredEventAndSendsNoneTwice) {
  const KillPoint& point = GetParam();
  testing::KillOutcome outcome = testing::TelemetryKillRun(KIV_TELEMETRY_BURST_DRIVER).run(point);
  std::printf("%s\n", testing::tableRow(point, outcome).c_str());
  EXPECT_TRUE(outcome.killed) << "the burst ended before the kill";
  EXPECT_EQ(outcome.corrupt, 0);
  EXPECT_EQ(outcome.lost, 0);
  EXPECT_EQ(outcome.lostAfter, 0);
  EXPECT_EQ(outcome.sentTwice, 0);
  // Temporary files of a write the kill cut short, and an identity lock file the kill left, are
  // cleared by the next recorder that runs.
  EXPECT_EQ(outcome.spoolLeftBehindAfter, 0);
  // A spool left with 200 pending events refuses every later one; with room for them the new
  // recorder delivers them all.
  const int later = testing::TelemetryKillRun::kLaterEvents;
  if (outcome.pending >= 200) {
    EXPECT_EQ(outcome.laterDelivered, 0);
  } else if (outcome.pending + later < 200) {
    EXPECT_EQ(outcome.laterDelivered, later);
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, SpoolCrashTest,
                         ::testing::Values(KillPoint{.name = "burst, 100 record calls returned",
                                                     .watch = KillWatch::returned,
                                                     .count = 100},
                                           KillPoint{.name = "queue draining, 10 events stored",
                                                     .watch = KillWatch::stored,
                                                     .count = 10},
                                           KillPoint{.name = "queue draining, 150 events stored",
                                                     .watch = KillWatch::stored,
                                                     .count = 150},
                                           KillPoint{.name = "60 deliveries in flight",
                                                     .watch = KillWatch::stored,
                                                     .count = 160,
                                                     .holdFrom = 100},
                                           KillPoint{.name = "every answer held, spool full",
                                                     .watch = KillWatch::stored,
                                                     .count = 200,
                                                     .holdFrom = 0}),
                         [](const auto& info) {
                           std::string name;
                           for (char c : info.param.name)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

}  // namespace
}  // namespace kiv
