#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "download/package_download.h"
#include "download/transfer_rate.h"
#include "net/network_monitor.h"
#include "platform/tasks/main_timer.h"

namespace kiv {

// How a download rides out a flaky network.
struct DownloadRetryPolicy {
  // The wait before the first new attempt after an interruption; each further wait doubles, up
  // to maximumDelay. Bytes getting through start the sequence again.
  std::chrono::milliseconds firstDelay{std::chrono::seconds(1)};
  std::chrono::milliseconds maximumDelay{std::chrono::seconds(30)};
  // How long the download keeps trying without a byte getting through before it fails.
  std::chrono::milliseconds giveUpAfter{std::chrono::minutes(5)};
  // How long a transfer may go without a byte before it counts as waiting for the network.
  std::chrono::milliseconds stallNotice{std::chrono::seconds(5)};
};

// Where a download stands, for the window.
struct DownloadProgress {
  int64_t received = 0;  // bytes of the package held
  int64_t total = 0;     // the package's size
  // How long the rest takes at the recent speed, once that is known.
  std::optional<std::chrono::seconds> timeLeft;
  // The network dropped or stalled the transfer; the download tries again by itself.
  bool waitingForNetwork = false;

  bool operator==(const DownloadProgress&) const = default;
};

// The package download, tried again by itself when the network interrupts it: a dropped or
// stalled connection, a time-out or a server error starts a new attempt after a growing delay,
// or at once when the network comes back, resuming from the bytes held. Every other outcome,
// and an interruption after giveUpAfter without a byte getting through, ends the start as the
// attempt ended. Every member and callback runs on the main thread, except discard().
class RetryingDownload {
 public:
  using Progress = std::function<void(const DownloadProgress& progress)>;
  using Completion = PackageDownload::Completion;

  RetryingDownload(InstallConfiguration configuration, std::filesystem::path cache,
                   PackageDownload::SessionConfigurationFactory sessionConfiguration =
                       net::HttpSessionConfiguration::ephemeral,
                   DownloadRetryPolicy policy = {});
  RetryingDownload(const RetryingDownload&) = delete;
  RetryingDownload& operator=(const RetryingDownload&) = delete;

  // Begins or resumes; the completion comes once, when the download succeeded, failed for good,
  // or was paused. While a start runs, does nothing and never calls the new callbacks.
  void start(Progress progress, Completion completion);
  // Stops the running attempt or the wait for the next one; the completion receives "paused".
  void pause();
  // Deletes the package and partial files, ignoring errors; any thread.
  void discard() const { download_.discard(); }

  // The network changed (GIO's monitor calls this): when it is available, a download waiting
  // for the network tries again at once.
  void networkChanged(bool available);

  bool running() const { return running_; }
  // Attempts of the current (or last) start: 1 without an interruption.
  int attempts() const { return attempts_; }
  const PackageDownload& download() const { return download_; }
  const DownloadRetryPolicy& policy() const { return policy_; }

 private:
  using Clock = std::chrono::steady_clock;

  void attempt();
  void attemptProgressed(double fraction);
  void attemptEnded(DownloadResult result);
  // Checks, when stallNotice has passed since the last byte, whether the transfer stalled.
  void watchForStall();
  void report();
  void setWaiting(bool waiting);
  // Ends the start: the completion is called once.
  void end(DownloadResult result);

  const int64_t size_;
  const DownloadRetryPolicy policy_;
  PackageDownload download_;
  Progress progress_;
  Completion completion_;
  bool running_ = false;
  bool pausing_ = false;     // pause() asked for the end of the start
  bool restarting_ = false;  // a stalled attempt is stopped to try again at once
  bool waiting_ = false;     // the network dropped or stalled the transfer
  int attempts_ = 0;
  int interruptions_ = 0;  // in a row, without a byte getting through
  int64_t received_ = 0;
  Clock::time_point lastByte_;  // or the start, or the first attempt after an interruption
  TransferRate rate_;
  platform::MainTimer retryTimer_;
  platform::MainTimer stallTimer_;
  // Last: it calls networkChanged() on the main queue only while the download lives.
  net::NetworkMonitor monitor_;
};

}  // namespace kiv
