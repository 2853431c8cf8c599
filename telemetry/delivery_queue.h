#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/queue.h"

namespace kiv {

// The callback queue of one telemetry delivery: serial, never the main thread, and with no
// thread of its own. Jobs run one at a time, in order, on a worker of the user-initiated pool
// that holds the queue until it has drained, so the last job may drop the last reference. Once
// the pool has stopped, jobs are dropped with it.
class DeliveryQueue final : public platform::Queue,
                            public std::enable_shared_from_this<DeliveryQueue> {
 public:
  static std::shared_ptr<DeliveryQueue> create();

  void async(std::function<void()> job) override;
  bool isCurrent() const override;

 private:
  DeliveryQueue() = default;
  void drain();

  std::mutex mutex_;  // guards the two fields below
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace kiv
