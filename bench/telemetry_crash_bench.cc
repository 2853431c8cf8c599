// The full SIGKILL matrix of the telemetry spool: a 1000-event burst killed at many points,
// each followed by a new recorder, ROUNDS times over (default 3). Prints one Markdown row per
// run and the totals; the suite's spool_crash_test runs five of these points.
//   telemetry_crash_bench [ROUNDS]
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tests/support/telemetry_kill_run.h"

// Each point pairs a label and a KillWatch event with how many of those events must happen before
// the kill. Every point runs once per round through one TelemetryKillRun, printing a table row per
// run and then a summary line.
int main(int argc, char** argv) {
  using kiv::testing::KillPoint;
  using kiv::testing::KillWatch;
  // A missing argument gives three rounds. A non-numeric argument makes atoi return 0, so no round
  // runs and only the header and an all-zero summary print.
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<KillPoint> points;
  // The counts 1, 100 and 1000 span the 1000-event burst from its first returned record call to
  // its last.
  for (int returned : {1, 100, 1000})
    points.push_back({"burst, " + std::to_string(returned) + " record calls returned",
                      KillWatch::returned, returned});
  for (int stored : {1, 5, 10, 25, 50, 100, 150, 200, 300, 500, 750})
    points.push_back({"queue draining, " + std::to_string(stored) + " events stored",
                      KillWatch::stored, stored});
  for (int received : {100, 400, 900})
    points.push_back(
        {"collector received " + std::to_string(received), KillWatch::received, received});
  // These points pass fields after the count (160 with 100, 200 with 0, and 1 with -1 and 300 ms)
  // that shape the run further; the labels name the situation each one sets up.
  points.push_back({"60 deliveries in flight", KillWatch::stored, 160, 100});
  points.push_back({"every answer held, spool full", KillWatch::stored, 200, 0});
  points.push_back({"receipts 300 ms late, record jobs done", KillWatch::settled, 1, -1,
                    std::chrono::milliseconds(300)});
  // A control run with no kill, so its row shows what an undisturbed run reports.
  points.push_back({"no kill", KillWatch::none, 0});

  kiv::testing::TelemetryKillRun run(KIV_TELEMETRY_BURST_DRIVER);
  int cases = 0, killed = 0, lost = 0, sentTwice = 0, corrupt = 0, leftBehind = 0, locks = 0;
  int strayAfter = 0, full = 0, receivedPending = 0, laterDropped = 0;
  std::printf("%s\n", kiv::testing::tableHead().c_str());
  for (int round = 0; round < rounds; ++round) {
    for (const auto& point : points) {
      auto outcome = run.run(point);
      std::printf("%s\n", kiv::testing::tableRow(point, outcome).c_str());
      std::fflush(stdout);
      ++cases;
      killed += outcome.killed;
      // Events lost before the kill and events lost after the new recorder starts go into one
      // total.
      lost += outcome.lost + outcome.lostAfter;
      sentTwice += outcome.sentTwice;
      corrupt += outcome.corrupt;
      // Runs are counted, not files: any number of files left behind adds 1 for that run.
      leftBehind += outcome.leftBehind > 0;
      strayAfter += outcome.spoolLeftBehindAfter > 0;
      locks += outcome.lockLeft;
      // A pending count of 200 or more counts the run as leaving the spool full.
      full += outcome.pending >= 200;
      receivedPending += outcome.receivedPending;
      // A run counts here when its new recorder delivered fewer events than it recorded.
      laterDropped += outcome.laterDelivered < outcome.laterRecorded;
    }
  }
  std::printf(
      "\n%d runs, %d killed before the end; lost %d, sent twice %d, corrupt %d; runs with "
      "temporary files left behind %d (still in the spool after the new recorder: %d); "
      "identity.lock left %d; spool left full %d; events received but still pending %d; runs "
      "whose new recorder could not deliver all its events %d\n",
      cases, killed, lost, sentTwice, corrupt, leftBehind, strayAfter, locks, full, receivedPending,
      laterDropped);
  // Only lost, duplicated or corrupt events make the exit status 1; leftover files, locks, full
  // spools and pending events are printed but still exit 0.
  return lost || sentTwice || corrupt ? 1 : 0;
}
