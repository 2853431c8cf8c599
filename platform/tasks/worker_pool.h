#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tasks/queue.h"

namespace kiv::platform {

// A fixed number of threads running jobs concurrently, started on the first job. A job that
// throws ends the process (see Queue).
class WorkerPool final : public Queue {
 public:
  WorkerPool(std::string label, int threads);
  ~WorkerPool() override;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // After shutdown() the job is destroyed without running.
  void async(std::function<void()> job) override;
  bool isCurrent() const override;

  // Drops the jobs not yet started, waits for the running ones and joins the threads; any
  // thread but the pool's own, any number of times.
  void shutdown();

 private:
  void serve();

  const std::string label_;
  const int size_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace kiv::platform
