/*
 * Counts running jobs under a mutex, so the destructor can block until the count falls back to
 * zero.
 */
#include "ui/background_jobs.h"
#include "platform/check.h"

namespace kiv {

void BackgroundJobs::State::started() {
  std::lock_guard lock(mutex);
  ++running;
}

void BackgroundJobs::State::finished() {
  std::lock_guard lock(mutex);
  // Only the last job to end wakes the waiting destructor.
  if (--running == 0) idle.notify_all();
}

BackgroundJobs::~BackgroundJobs() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  std::unique_lock lock(state_->mutex);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

}  // namespace kiv
