/*
 * Wraps one PackageDownload in a retry loop. attempt() starts it, attemptProgressed() turns its
 * fractions into byte counts for the rate and the report, and attemptEnded() decides whether the
 * start ends or another attempt follows. stallTimer_ watches for a transfer going quiet, and
 * retryTimer_ holds the backoff before the next attempt. pausing_ and restarting_ tell
 * attemptEnded why the running attempt was stopped. end() is the only place that calls the
 * completion.
 */
#include "download/retrying_download.h"

#include <cmath>

#include "download/download_failures.h"
#include "locale/localized.h"
#include "platform/check.h"
#include "platform/tasks/queue.h"

namespace kiv {

namespace {

template <typename Failure>
bool isA(const DownloadResult& result) {
  const auto* error = std::get_if<std::exception_ptr>(&result);
  // A path, or a null exception_ptr, is not a failure of any kind.
  if (!error || !*error) return false;
  try {
    std::rethrow_exception(*error);
  } catch (const Failure&) {
    return true;
  } catch (...) {  // any other failure is not of that kind
    return false;
  }
}

DownloadResult pausedFailure() {
  return std::make_exception_ptr(PausedDownload(L("paused"), InstallerFailureReason::general));
}

}  // namespace

RetryingDownload::RetryingDownload(
    InstallConfiguration configuration, std::filesystem::path cache,
    PackageDownload::SessionConfigurationFactory sessionConfiguration, DownloadRetryPolicy policy)
    : size_(configuration.sizeBytes()),
      policy_(policy),
      download_(std::move(configuration), std::move(cache), std::move(sessionConfiguration)),
      monitor_([this](bool available) { networkChanged(available); }) {}

void RetryingDownload::start(Progress progress, Completion completion) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (running_) return;
  progress_ = std::move(progress);
  completion_ = std::move(completion);
  running_ = true;
  pausing_ = false;
  waiting_ = false;
  attempts_ = 0;
  interruptions_ = 0;
  received_ = 0;
  lastByte_ = Clock::now();
  rate_.restart();
  attempt();
}

void RetryingDownload::attempt() {
  ++attempts_;
  // The stall timer is armed before the download starts. A completion that comes inside start()
  // reaches attemptEnded, which cancels the timer; if it were armed afterwards, it would outlive
  // the finished start.
  stallTimer_.start(policy_.stallNotice, [this] { watchForStall(); });
  // The completion may come before start returns (a package already in the cache).
  download_.start([this](double fraction) { attemptProgressed(fraction); },
                  [this](DownloadResult result) { attemptEnded(std::move(result)); });
}

void RetryingDownload::attemptProgressed(double fraction) {
  // For a size of 1000, a fraction of 0.4567 rounds to 457 bytes.
  const auto received = static_cast<int64_t>(std::llround(fraction * static_cast<double>(size_)));
  const Clock::time_point now = Clock::now();
  if (received < received_) rate_.restart();  // the server sent the whole file again
  received_ = received;
  lastByte_ = now;
  // Any progress resets the backoff, so the next interruption waits only firstDelay again.
  interruptions_ = 0;
  rate_.add(now, received);
  if (waiting_)
    setWaiting(false);
  else
    report();
}

void RetryingDownload::watchForStall() {
  // Every byte is in; what remains is the disk's (flush and rename), not the network's.
  if (received_ == size_) return;
  const Clock::time_point now = Clock::now();
  const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - lastByte_);
  // With a stallNotice of 5 s and the last byte 2 s ago, the next check comes in 3 s. A quiet
  // spell of 5 s or more marks the transfer as waiting and checks again after a full notice,
  // reporting each time.
  if (quiet >= policy_.stallNotice) {
    rate_.restart();
    setWaiting(true);
    stallTimer_.start(policy_.stallNotice, [this] { watchForStall(); });
  } else {
    stallTimer_.start(policy_.stallNotice - quiet, [this] { watchForStall(); });
  }
}

void RetryingDownload::attemptEnded(DownloadResult result) {
  stallTimer_.cancel();
  // Read and cleared first, so a later pause is not taken for a network restart.
  const bool restarting = std::exchange(restarting_, false);
  if (std::holds_alternative<std::filesystem::path>(result)) {
    end(std::move(result));
    return;
  }
  if (pausing_) {
    // Asked to pause: an interruption meanwhile ends the start as paused all the same.
    end(isA<InterruptedDownload>(result) ? pausedFailure() : std::move(result));
    return;
  }
  // networkChanged() paused this attempt to take a new route, so the paused result starts a new
  // attempt at once instead of ending the start.
  if (restarting && isA<PausedDownload>(result)) {
    attempt();
    return;
  }
  if (!isA<InterruptedDownload>(result) || Clock::now() - lastByte_ >= policy_.giveUpAfter) {
    end(std::move(result));
    return;
  }
  rate_.restart();
  setWaiting(true);
  // The cap keeps the shift in range. With firstDelay 1 s and maximumDelay 30 s, the waits run 1,
  // 2, 4, 8 and 16 s, then 30 s each time.
  const int doublings = std::min(interruptions_++, 16);
  const auto delay = std::min(policy_.firstDelay * (int64_t{1} << doublings), policy_.maximumDelay);
  retryTimer_.start(delay, [this] { attempt(); });
}

void RetryingDownload::pause() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (!running_ || pausing_) return;
  pausing_ = true;
  // Between attempts there is no transfer to stop, so a zero-delay timer ends the start from the
  // main queue.
  if (retryTimer_.pending()) {
    // Like a running attempt's, the completion comes later, never inside pause().
    retryTimer_.start(std::chrono::milliseconds(0), [this] { end(pausedFailure()); });
    return;
  }
  download_.pause();
}

void RetryingDownload::networkChanged(bool available) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // restarting_ keeps the same stalled attempt from being paused twice while it winds down.
  if (!available || !running_ || pausing_ || restarting_) return;
  if (retryTimer_.pending()) {
    retryTimer_.cancel();
    attempt();
  } else if (waiting_) {
    // A stalled transfer may hang on a route that is gone: a new connection takes the new one.
    restarting_ = true;
    download_.pause();
  }
}

void RetryingDownload::setWaiting(bool waiting) {
  waiting_ = waiting;
  report();
}

void RetryingDownload::report() {
  if (!progress_) return;
  DownloadProgress progress{.received = received_, .total = size_};
  progress.waitingForNetwork = waiting_;
  // No estimate is given while waiting, because the rate was restarted when the wait began.
  if (!waiting_) progress.timeLeft = rate_.timeLeft(size_ - received_);
  progress_(progress);
}

void RetryingDownload::end(DownloadResult result) {
  running_ = false;
  waiting_ = false;
  restarting_ = false;
  retryTimer_.cancel();
  stallTimer_.cancel();
  // running_ is false and completion_ is empty before the call, so the completion may call start()
  // again and its new callbacks are kept.
  Completion completion = std::move(completion_);
  completion_ = nullptr;
  if (completion) completion(std::move(result));
}

}  // namespace kiv
