#include "telemetry/delivery_queue.h"

#include <thread>

namespace kiv {

std::shared_ptr<DeliveryQueue> DeliveryQueue::create() {
  return std::shared_ptr<DeliveryQueue>(new DeliveryQueue());
}

void DeliveryQueue::async(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
  if (draining_) return;
  draining_ = true;
  std::thread([self = shared_from_this()] { self->drain(); }).detach();
}

void DeliveryQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        draining_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kiv
