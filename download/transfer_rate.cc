/*
 * Keeps a short deque of samples, each a time and the bytes held then, and measures speed as the
 * bytes moved between the oldest and newest sample over the time between them. add() thins close
 * samples and drops old ones, while the other members only read.
 */
#include "download/transfer_rate.h"

#include <cmath>

namespace kiv {

namespace {

constexpr auto kWindow = std::chrono::seconds(10);
// Samples closer together than this replace each other, so a burst of small chunks keeps the
// list short.
constexpr auto kSpacing = std::chrono::milliseconds(100);

}  // namespace

void TransferRate::add(Clock::time_point at, int64_t received) {
  // Compared with the sample before the last: with samples at 0 and 50 ms, one at 80 ms replaces
  // the 50 ms sample.
  if (samples_.size() >= 2 && at - samples_[samples_.size() - 2].at < kSpacing)
    samples_.back() = {at, received};
  else
    samples_.push_back({at, received});
  while (samples_.size() > 2 && at - samples_[1].at >= kWindow) samples_.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const {
  if (samples_.size() < 2) return std::nullopt;
  const std::chrono::duration<double> span = samples_.back().at - samples_.front().at;
  const int64_t moved = samples_.back().received - samples_.front().received;
  if (span < std::chrono::seconds(1) || moved <= 0) return std::nullopt;
  return static_cast<double>(moved) / span.count();
}

std::optional<std::chrono::seconds> TransferRate::timeLeft(int64_t remaining) const {
  const std::optional<double> speed = bytesPerSecond();
  if (!speed) return std::nullopt;
  // A negative remaining counts as 0. For example, 900 bytes at 400 bytes per second gives 2.25,
  // which rounds up to 3 s.
  return std::chrono::seconds(static_cast<int64_t>(
      std::ceil(static_cast<double>(std::max<int64_t>(remaining, 0)) / *speed)));
}

}  // namespace kiv
