#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace kiv::platform {

// A place to run jobs asynchronously. Jobs turn their expected failures into values; one that
// throws is a bug and ends the process.
class Queue {
 public:
  virtual ~Queue() = default;
  virtual void async(std::function<void()> job) = 0;
  // True while the calling thread runs a job of this queue (on the main queue: the main thread).
  virtual bool isCurrent() const = 0;
};

// The main queue: GLib's default main context, served by the main loop on the main thread.
// Never destroyed.
Queue& mainQueue();

// The small fixed pool for user-initiated work that may block for a long time. Never destroyed;
// stopped by stopBackgroundThreads().
Queue& userInitiatedQueue();

// Cancels the running transfers, then joins the network thread and the user-initiated pool
// (jobs not yet started are dropped). Main thread, before main returns; later transfers end
// at once as cancelled and later jobs are dropped.
void stopBackgroundThreads();

// True on the process's main thread.
bool isMainThread();

// Runs jobs one at a time, in submission order, on a thread of its own. The destructor waits
// for the jobs already submitted.
class SerialQueue final : public Queue {
 public:
  explicit SerialQueue(std::string label);
  // Runs the jobs already submitted, then joins the thread (see shutdown()).
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void async(std::function<void()> job) override;
  bool isCurrent() const override;
  // Runs the jobs submitted until the queue is empty and joins the thread; jobs submitted
  // after that never run. Any thread but the queue's own; later calls do nothing.
  void shutdown();

 private:
  void serve();

  std::string label_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace kiv::platform
