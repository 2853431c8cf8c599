#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace kiv {

// The recent speed of a transfer and the time it still takes, from the bytes held at moments
// of its progress: the average over the last ten seconds of samples. Pure; any thread, one at a
// time.
class TransferRate {
 public:
  using Clock = std::chrono::steady_clock;

  // The transfer holds received bytes at that moment (never fewer than before, unless restarted).
  void add(Clock::time_point at, int64_t received);
  // Forgets every sample: the transfer stopped, or started again from other bytes.
  void restart() { samples_.clear(); }

  // Bytes per second once the samples cover at least a second and something moved.
  std::optional<double> bytesPerSecond() const;
  // How long the remaining bytes take at that speed, rounded up to whole seconds.
  std::optional<std::chrono::seconds> timeLeft(int64_t remaining) const;

 private:
  struct Sample {
    Clock::time_point at;
    int64_t received;
  };
  std::deque<Sample> samples_;
};

}  // namespace kiv
