#pragma once
#include <chrono>
#include <functional>

namespace kiv::platform {

// Runs an action once on the main queue after a delay, unless it is started again, cancelled or
// destroyed first. Every member runs on the main thread.
class MainTimer {
 public:
  MainTimer() = default;
  ~MainTimer() { cancel(); }
  MainTimer(const MainTimer&) = delete;
  MainTimer& operator=(const MainTimer&) = delete;

  // Replaces the pending action, if any.
  void start(std::chrono::milliseconds delay, std::function<void()> action);
  void cancel();
  bool pending() const { return source_ != 0; }

 private:
  unsigned source_ = 0;  // GLib's source id while pending
  std::function<void()> action_;
};

}  // namespace kiv::platform
