#pragma once
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/install_configuration.h"
#include "net/http_session.h"
#include "platform/tasks/sequenced_queue.h"
#include "platform/text/json_fwd.h"

namespace kiv {

class TelemetryActivity;

// Records the installer's six events: each is spooled under "events" in the telemetry folder,
// then POSTed once; only a durable receipt turns its ".json" file into a ".sent" marker. Nothing
// is ever reported: every failure drops the event or leaves it pending.
class InstallerTelemetry {
 public:
  using SessionConfigurationFactory = std::function<net::HttpSessionConfiguration()>;

  // Touches no file and sends nothing. Without a directory the telemetry folder is
  // "Library/Application Support/<product name>/Attribution" in the home folder.
  explicit InstallerTelemetry(
      InstallConfiguration configuration,
      std::optional<std::filesystem::path> directory = std::nullopt,
      SessionConfigurationFactory sessionConfiguration = net::HttpSessionConfiguration::ephemeral);
  // Starts no further delivery and cancels the ones still running, then lets the queued jobs
  // store their events (they stay pending); never waits for the network. Completions that come
  // later are dropped.
  ~InstallerTelemetry();
  InstallerTelemetry(const InstallerTelemetry&) = delete;
  InstallerTelemetry& operator=(const InstallerTelemetry&) = delete;

  // Queues the event when the name is one of the six, else ignores it; returns at once. Main
  // thread.
  void record(std::string_view name);

  // The identity of a telemetry folder (see TelemetryIdentity::load); worker sequence only.
  static platform::Json identity(const std::filesystem::path& directory);

  // The telemetry host: the production one for exactly "production", else the staging one.
  static std::string host(std::string_view environment);

  const std::filesystem::path& directory() const { return directory_; }

  // Gives the events already recorded up to grace to be stored and delivered, at the end of the
  // application; true when all of them finished. What remains is cancelled by the destructor and
  // stays pending. Starts nothing that record had not accepted.
  bool finish(std::chrono::milliseconds grace) const { return waitUntilIdle(grace); }

  // For tests and benchmarks: waits until every recorded event has been stored or dropped and
  // every started delivery has completed; false when the timeout passes first.
  bool waitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  // Worker sequence: stores the oldest recorded event, then gives the sequence's next turn to
  // the rest.
  void storeInTurn();
  // Stores the oldest recorded event; false when there was none. On the worker sequence, or in
  // the destructor once the sequence has shut down (onWorker()); the same for the two below.
  bool storeNext();
  bool onWorker() const { return worker_->isCurrent() || workerEnded_; }
  void recordNow(const std::string& name);
  void submit(const std::string& bytes, const std::filesystem::path& path,
              const std::string& eventId);

  InstallConfiguration configuration_;
  std::filesystem::path directory_;
  SessionConfigurationFactory sessionConfiguration_;
  std::shared_ptr<TelemetryActivity> activity_;  // shared with the running deliveries
  std::mutex mutex_;                             // guards the two fields below (main and worker)
  std::deque<std::string> recorded_;             // recorded, not yet stored, in call order
  bool storing_ = false;                         // a storeInTurn() is queued or running
  bool spoolTidied_ = false;  // worker; the first job clears what a killed process left
  bool workerEnded_ = false;  // set by the destructor once the worker sequence has shut down
  // Stores the recorded events and runs the deliveries' completions, in order; shared with the
  // deliveries' sessions, which post to it.
  const std::shared_ptr<platform::SequencedQueue> worker_ = platform::SequencedQueue::create();
};

}  // namespace kiv
