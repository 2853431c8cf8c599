/*
 * Provides three ways to run jobs: the main queue posts each job as a one-shot idle source on
 * GLib's default context, the user-initiated queue starts a detached thread for each job, and a
 * serial queue feeds a deque of jobs to one worker thread in order.
 */
#include "platform/queue.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv::platform {

namespace {

class MainQueue final : public Queue {
 public:
  void async(std::function<void()> job) override {
    // Always through an idle source: g_main_context_invoke would run the job at once on a
    // thread that can acquire the context, which breaks both "main thread" and "later".
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context keeps its own reference once the source is attached, so dropping this one leaves
    // the source alive until it runs; the destroy notify then deletes the boxed job.
    g_source_unref(source);
  }
};

class UserInitiatedQueue final : public Queue {
 public:
  void async(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
};

}  // namespace

Queue& mainQueue() {
  static MainQueue queue;
  return queue;
}

Queue& userInitiatedQueue() {
  static UserInitiatedQueue queue;
  return queue;
}

bool isMainThread() {
  // On Linux the initial thread's thread id equals the process id.
  return ::syscall(SYS_gettid) == ::getpid();
}

SerialQueue::SerialQueue(std::string label)
    : label_(std::move(label)), thread_([this] { serve(); }) {}

SerialQueue::~SerialQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialQueue::async(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void SerialQueue::serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The deque is empty here only when stopping, so jobs queued before destruction all still
      // run before the thread ends.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kiv::platform
