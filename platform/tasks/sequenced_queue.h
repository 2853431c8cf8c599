#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/tasks/queue.h"

namespace kiv::platform {

// A serial sequence of jobs that borrows the threads of a pool (the user-initiated one unless
// given): at most one of its jobs runs at a time, in submission order, and isCurrent() is true
// inside them. It owns no thread.
//
// Lifetime: shared, so that whoever may still post (an HTTP task's completion, say) keeps it
// alive; its owner calls shutdown() before the objects its jobs use go away. After that,
// nothing of the sequence runs and later jobs are destroyed without running.
//
// Jobs must not block waiting for another sequence's job, a pool job or the main thread: the
// pool has few threads, and a job waiting for work queued behind it on the pool can wait for
// ever. A job never calls shutdown() on its own sequence; it may shut down another one only when
// that one never waits for it.
class SequencedQueue final : public Queue, public std::enable_shared_from_this<SequencedQueue> {
 public:
  static std::shared_ptr<SequencedQueue> create(Queue& pool = userInitiatedQueue());
  SequencedQueue(const SequencedQueue&) = delete;
  SequencedQueue& operator=(const SequencedQueue&) = delete;

  // Any thread. After shutdown() began, the job is destroyed without running (on the calling
  // thread), also when it comes from one of the sequence's own jobs.
  void async(std::function<void()> job) override;
  bool isCurrent() const override;

  // Closes the sequence: waits for the job running on the pool, then runs the jobs already
  // submitted, in order, on the calling thread (isCurrent() is true meanwhile), so they never
  // depend on a pool that may have stopped and dropped this sequence's turn. When it returns,
  // no job of the sequence runs or will run. Any thread but the sequence's own; later calls
  // return at once.
  void shutdown();

 private:
  explicit SequencedQueue(Queue& pool);
  // Pool: runs the jobs until none is left or shutdown() has begun.
  void drain();
  // Runs one job as the sequence's current one and destroys it before returning; a job that
  // throws is a bug and ends the process.
  void runAsCurrent(std::function<void()> job) noexcept;

  Queue& pool_;
  std::mutex mutex_;  // guards the fields below
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  bool scheduled_ = false;  // a drain is in the pool or running
  bool running_ = false;    // a job runs now, or shutdown() holds the sequence
  bool closed_ = false;     // shutdown() began
};

}  // namespace kiv::platform
