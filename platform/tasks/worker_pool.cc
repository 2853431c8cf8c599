#include "platform/tasks/worker_pool.h"

#include <pthread.h>

#include <algorithm>

namespace kiv::platform {

namespace {
thread_local const WorkerPool* currentPool = nullptr;
}

WorkerPool::WorkerPool(std::string label, int threads)
    : label_(std::move(label)), size_(std::max(threads, 1)) {}

WorkerPool::~WorkerPool() {
  shutdown();
}

void WorkerPool::async(std::function<void()> job) {
  std::function<void()> dropped;  // destroyed outside the lock: it may hold the last references
  {
    std::lock_guard lock(mutex_);
    if (stopping_) {
      dropped = std::move(job);
    } else {
      jobs_.push_back(std::move(job));
      // A thread that cannot be made leaves the job to the threads already there.
      try {
        if (static_cast<int>(threads_.size()) < size_) threads_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          dropped = std::move(jobs_.back());
          jobs_.pop_back();
        }
      }
    }
    // Notified under the lock: once the job runs, its owner may destroy the pool at once.
    wake_.notify_one();
  }
}

bool WorkerPool::isCurrent() const {
  return currentPool == this;
}

void WorkerPool::shutdown() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (auto& thread : threads) thread.join();
}

void WorkerPool::serve() {
  currentPool = this;
  // Linux keeps 15 bytes of a thread's name.
  ::pthread_setname_np(::pthread_self(), label_.substr(0, 15).c_str());
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kiv::platform
