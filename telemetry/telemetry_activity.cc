/*
 * Counts outstanding work under one mutex. begin and track increment the count, and end decrements
 * it and wakes waiters at zero. close stops further tracking and cancels the tracked tasks, which
 * are held through weak pointers that do not keep them alive.
 */
#include "telemetry/telemetry_activity.h"

#include <algorithm>

namespace kiv {

void TelemetryActivity::begin() {
  std::lock_guard lock(mutex_);
  ++outstanding_;
}

void TelemetryActivity::end() {
  std::lock_guard lock(mutex_);
  // Each begin and each successful track needs exactly one end, or the count never returns to
  // zero.
  if (--outstanding_ == 0) idle_.notify_all();
}

bool TelemetryActivity::waitUntilIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate guards against spurious wakeups and returns true at once when nothing is
  // outstanding.
  return idle_.wait_for(lock, timeout, [this] { return outstanding_ == 0; });
}

bool TelemetryActivity::track(const std::shared_ptr<net::HttpTask>& task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  ++outstanding_;
  // Drops entries whose tasks are already destroyed, so the list holds only live deliveries.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  return true;
}

void TelemetryActivity::close() {
  std::vector<std::weak_ptr<net::HttpTask>> running;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    running.swap(tasks_);
  }
  // Cancelled outside the lock: a completion may run at once and call end().
  for (const auto& weak : running)
    if (auto task = weak.lock()) task->cancel();
}

}  // namespace kiv
