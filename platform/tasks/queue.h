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

// Registers the stop of a process-wide service that runs threads of its own (the network
// thread, the proxy lookups): stopBackgroundThreads() runs it. A stop registered after that
// runs at once, so a service first used late starts stopped. Any thread.
void onBackgroundThreadsStop(std::function<void()> stop);

// Runs the registered stops, the latest registered first (the proxy lookups end before the
// network thread, which cancels the running transfers), then joins the user-initiated pool
// (jobs not yet started are dropped). Main thread, before main returns; later transfers end at
// once as cancelled and later jobs are dropped.
void stopBackgroundThreads();

// True on the process's main thread.
bool isMainThread();

}  // namespace kiv::platform
