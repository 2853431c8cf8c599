#include "platform/tasks/queue.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "platform/no_destructor.h"
#include "platform/tasks/worker_pool.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace kiv::platform {

namespace {

// GLib's queue of sources is locked with futexes ThreadSanitizer does not see; these make the
// handoff from async() to the job on the main thread visible to it.
void handOff(void* job) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(job);
#else
  (void)job;
#endif
}
void takeOver(void* job) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(job);
#else
  (void)job;
#endif
}

constexpr int kUserInitiatedThreads = 4;

class MainQueue final : public Queue {
 public:
  void async(std::function<void()> job) override {
    // Always through an idle source: g_main_context_invoke would run the job at once on a
    // thread that can acquire the context, which breaks both "main thread" and "later".
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runJob, boxed, deleteJob);
    handOff(boxed);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  }
  bool isCurrent() const override { return isMainThread(); }

 private:
  // GLib calls these: nothing may be thrown through it. A job that throws is a bug and ends the
  // process (noexcept).
  static gboolean runJob(gpointer data) noexcept {
    takeOver(data);
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
  }
  static void deleteJob(gpointer data) noexcept {
    takeOver(data);
    delete static_cast<std::function<void()>*>(data);
  }
};

struct BackgroundStops {
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::function<void()>> stops;
};

BackgroundStops& backgroundStops() {
  static NoDestructor<BackgroundStops> stops;
  return *stops;
}

WorkerPool& userInitiatedPool() {
  static NoDestructor<WorkerPool> pool("kiv-user-pool", kUserInitiatedThreads);
  return *pool;
}

}  // namespace

Queue& mainQueue() {
  static NoDestructor<MainQueue> queue;
  return *queue;
}

Queue& userInitiatedQueue() {
  return userInitiatedPool();
}

void onBackgroundThreadsStop(std::function<void()> stop) {
  BackgroundStops& registry = backgroundStops();
  {
    std::lock_guard lock(registry.mutex);
    if (!registry.stopped) {
      registry.stops.push_back(std::move(stop));
      return;
    }
  }
  stop();
}

void stopBackgroundThreads() {
  BackgroundStops& registry = backgroundStops();
  std::vector<std::function<void()>> stops;
  {
    std::lock_guard lock(registry.mutex);
    registry.stopped = true;
    stops.swap(registry.stops);
  }
  // Transfers first: their completions may still be handed to the pool, which drops them.
  for (auto stop = stops.rbegin(); stop != stops.rend(); ++stop) (*stop)();
  userInitiatedPool().shutdown();
}

bool isMainThread() {
  return ::syscall(SYS_gettid) == ::getpid();
}

}  // namespace kiv::platform
