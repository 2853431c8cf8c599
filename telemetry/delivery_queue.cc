#include "telemetry/delivery_queue.h"

#include <system_error>

#include "platform/scope_exit.h"

namespace kiv {

std::shared_ptr<DeliveryQueue> DeliveryQueue::create(ThreadStarter startThread) {
  return std::shared_ptr<DeliveryQueue>(new DeliveryQueue(std::move(startThread)));
}

namespace {
thread_local const DeliveryQueue* draining = nullptr;
}

void DeliveryQueue::onWorkerPool(std::function<void()> body) {
  platform::userInitiatedQueue().async(std::move(body));
}

bool DeliveryQueue::isCurrent() const {
  return draining == this;
}

void DeliveryQueue::async(std::function<void()> job) {
  std::function<void()> dropped;  // destroyed outside the lock: it may hold the last references
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (draining_) return;
    draining_ = true;
    try {
      startThread_([self = shared_from_this()] { self->drain(); });
      return;
    } catch (const std::system_error&) {
    }
    if (platform::isMainThread()) {
      // The queue was idle, so the job just added is the only one.
      dropped = std::move(jobs_.back());
      jobs_.pop_back();
      draining_ = false;
    }
  }
  if (dropped) return;
  // No thread to be had: this thread drains the queue; draining_ stays set until it is empty,
  // so the jobs still run one at a time and in order.
  auto self = shared_from_this();
  drain();
}

void DeliveryQueue::drain() {
  const DeliveryQueue* outer = draining;
  draining = this;
  platform::ScopeExit restore([outer] { draining = outer; });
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
