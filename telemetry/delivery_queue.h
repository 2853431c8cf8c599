#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/queue.h"

namespace kiv {

// The callback queue of one telemetry delivery: serial, never the main thread, and with no
// thread of its own. Jobs run one at a time, in order, on a worker of the user-initiated pool
// that holds the queue until it has drained, so the last job may drop the last reference.
class DeliveryQueue final : public platform::Queue,
                            public std::enable_shared_from_this<DeliveryQueue> {
 public:
  // Runs the function on another thread; throws std::system_error when none can be had.
  using ThreadStarter = std::function<void(std::function<void()>)>;

  static std::shared_ptr<DeliveryQueue> create(ThreadStarter startThread = onWorkerPool);

  // Never throws for want of a thread: the jobs then run on the calling thread, or, on the main
  // thread, the job is dropped.
  void async(std::function<void()> job) override;
  bool isCurrent() const override;

  // Hands the function to the user-initiated pool.
  static void onWorkerPool(std::function<void()> body);

 private:
  explicit DeliveryQueue(ThreadStarter startThread) : startThread_(std::move(startThread)) {}
  void drain();

  ThreadStarter startThread_;
  std::mutex mutex_;  // guards the two fields below
  std::deque<std::function<void()>> jobs_;
  bool draining_ = false;
};

}  // namespace kiv
