#pragma once
#include <functional>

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

// The small fixed pool for user-initiated work that may block for a long time, and the threads
// every SequencedQueue runs on. Never destroyed; stopped by stopBackgroundThreads().
Queue& userInitiatedQueue();

// Cancels the running transfers, then joins the network thread and the user-initiated pool
// (jobs not yet started are dropped). Main thread, before main returns; later transfers end
// at once as cancelled and later jobs are dropped.
void stopBackgroundThreads();

// True on the process's main thread.
bool isMainThread();

}  // namespace kiv::platform
