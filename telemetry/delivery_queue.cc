/*
 * Runs jobs serially without a thread of its own. async appends a job and posts a single drain
 * only when none is running. drain runs the jobs in order until the deque is empty. A thread-local
 * pointer tells isCurrent which queue is draining on this thread.
 */
#include "telemetry/delivery_queue.h"

#include "platform/scope_exit.h"

namespace kiv {

std::shared_ptr<DeliveryQueue> DeliveryQueue::create() {
  return std::shared_ptr<DeliveryQueue>(new DeliveryQueue());
}

namespace {
thread_local const DeliveryQueue* draining = nullptr;
}

bool DeliveryQueue::isCurrent() const {
  return draining == this;
}

void DeliveryQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // A drain that is already running will pick this job up.
    if (draining_) return;
    draining_ = true;
  }
  platform::userInitiatedQueue().async([self = shared_from_this()] { self->drain(); });
}

void DeliveryQueue::drain() {
  // Saves the outer value so that a nested drain on the same thread restores it on exit.
  const DeliveryQueue* outer = draining;
  draining = this;
  platform::ScopeExit restore([outer] { draining = outer; });
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        // The flag is cleared under the same lock as the empty check, so a concurrent async either
        // leaves its job to this loop or schedules a new drain.
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // The job runs outside the lock, so it may call async on this queue.
    job();
  }
}

}  // namespace kiv
