#include "platform/tasks/sequenced_queue.h"

#include <utility>

#include "platform/check.h"

namespace kiv::platform {

namespace {
thread_local const SequencedQueue* currentSequence = nullptr;
}

std::shared_ptr<SequencedQueue> SequencedQueue::create(Queue& pool) {
  return std::shared_ptr<SequencedQueue>(new SequencedQueue(pool));
}

SequencedQueue::SequencedQueue(Queue& pool) : pool_(pool) {}

void SequencedQueue::async(std::function<void()> job) {
  // Held to the end: a dropped job may hold the last other reference to this sequence.
  const std::shared_ptr<SequencedQueue> self = shared_from_this();
  std::function<void()> dropped;  // destroyed outside the lock
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) {
      dropped = std::move(job);
    } else {
      jobs_.push_back(std::move(job));
      schedule = !std::exchange(scheduled_, true);
    }
  }
  // A pool that has stopped drops the drain; the jobs then wait for shutdown().
  if (schedule) pool_.async([self] { self->drain(); });
}

bool SequencedQueue::isCurrent() const {
  return currentSequence == this;
}

void SequencedQueue::shutdown() {
  KIV_CHECK(!isCurrent(), "a sequence's own job cannot shut it down");
  std::unique_lock lock(mutex_);
  closed_ = true;
  idle_.wait(lock, [this] { return !running_; });
  running_ = true;  // a drain that starts from now on leaves at once
  while (!jobs_.empty()) {
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    runAsCurrent(std::move(job));
    lock.lock();
  }
  running_ = false;
  idle_.notify_all();  // another shutdown() may wait
}

void SequencedQueue::drain() {
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mutex_);
      // Once shutdown() began, it runs what is left on its own thread: the pool takes no more.
      if (jobs_.empty() || running_ || closed_) {
        scheduled_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      running_ = true;
    }
    runAsCurrent(std::move(job));
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    idle_.notify_all();
  }
}

void SequencedQueue::runAsCurrent(std::function<void()> job) noexcept {
  const SequencedQueue* outer = std::exchange(currentSequence, this);
  job();
  job = nullptr;  // its captures go while the sequence still holds its turn
  currentSequence = outer;
}

}  // namespace kiv::platform
