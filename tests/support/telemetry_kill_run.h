#pragma once
// One telemetry process killed with SIGKILL at a chosen moment of a burst of events, then a new
// recorder in a new process, and what the spool and the collector hold afterwards.
//
//   TelemetryKillRun run(KIV_TELEMETRY_BURST_DRIVER);
//   auto outcome = run.run({.name = "mid-burst", .watch = KillWatch::stored, .count = 500});
//   EXPECT_EQ(outcome.lost, 0);
//
// The new recorder starts as the next installer would, a while after the crash: the temporary
// files the killed process left are made two minutes old first.
//
// The events the killed process had stored are seen independently of it: the test watches the
// spool folder (inotify) for the rename that puts each "<event id>.json" in place.
#include <chrono>
#include <filesystem>
#include <string>

namespace kiv::testing {

enum class KillWatch {
  returned,  // the driver reported this many record calls returned
  stored,    // this many event files were renamed into the spool
  received,  // the collector received this many events
  settled,   // no event stored for a while after count were stored: the record jobs are done
  none,      // no kill: the burst runs to its end
};

struct KillPoint {
  std::string name;
  KillWatch watch = KillWatch::stored;
  int count = 0;
  // From this request on (0-based) the collector sends the answer's head and holds its body,
  // so the deliveries stay in flight; -1 answers every request at once.
  int holdFrom = -1;
  // Every answer waits this long first, so receipts are still on their way.
  std::chrono::milliseconds answerDelay{0};
};

struct KillOutcome {
  bool killed = false;           // the kill landed before the driver ended
  int returned = 0;              // record calls that had returned
  int stored = 0;                // event files the killed process put in place
  int delivered = 0;             // ".sent" markers after the kill
  int pending = 0;               // ".json" events after the kill
  int receivedPending = 0;       // received by the collector, yet still pending in the spool
  int lost = 0;                  // stored, yet neither pending nor marked delivered
  int corrupt = 0;               // spool files that do not parse as an event or a marker
  int leftBehind = 0;            // temporary files in the spool or the telemetry folder
  bool lockLeft = false;         // "identity.lock" outlived the killed process
  int sentTwice = 0;             // event ids the collector received more than once, over both runs
  int laterRecorded = 0;         // events the new recorder recorded
  int laterDelivered = 0;        // of those, delivered with a receipt
  int spoolLeftBehindAfter = 0;  // temporary files in the spool after the new recorder
  int lostAfter = 0;             // events of the killed run gone after the new recorder ran
};

class TelemetryKillRun {
 public:
  static constexpr int kBurst = 1000;
  static constexpr int kLaterEvents = 10;

  explicit TelemetryKillRun(std::filesystem::path driver) : driver_(std::move(driver)) {}

  // Throws std::runtime_error when the driver or the watch cannot be started.
  KillOutcome run(const KillPoint& point) const;

 private:
  std::filesystem::path driver_;
};

// "case | returned | stored | ..." as a Markdown table row.
std::string tableRow(const KillPoint& point, const KillOutcome& outcome);
std::string tableHead();

}  // namespace kiv::testing
