// Ends its process the way the installer does, with transfers and background jobs in flight:
//   shutdown_child URL CA-FILE CONNECT-TO...
// Prints "threads N" (the threads left just before main returns) and exits 0; aborts when a
// callback reaches a delegate that is gone.
#include <glib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/http_session.h"
#include "platform/tasks/queue.h"

namespace {

using namespace kiv::platform;
using namespace kiv::net;

// The process's threads but GLib's own worker ("gmain", started by GIO's settings for the proxy
// resolver), which GLib keeps for the process's life.
int threadCount() {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != "gmain") ++count;
  }
  return count;
}

// Aborts the process when called after its destruction.
class Delegate final : public HttpSessionDelegate {
 public:
  ~Delegate() override { alive_ = false; }
  bool didReceiveResponse(HttpSession&, HttpTask&, const HttpResponse&) override {
    check();
    return true;
  }
  void didReceiveData(HttpSession&, HttpTask&, HttpChunk chunk) override {
    check();
    received += chunk.size();
  }
  void didComplete(HttpSession&, HttpTask&, const std::optional<HttpError>&) override { check(); }
  size_t received = 0;

 private:
  void check() const {
    if (!alive_) std::abort();
  }
  bool alive_ = true;
};

// Serves the main queue for the duration, or until done() holds.
template <typename Done>
void serveMainQueueFor(std::chrono::milliseconds duration, Done done) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end && !done())
    g_main_context_iteration(nullptr, FALSE);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  // The proxy resolver that reads GNOME's settings (here in memory) answers without threads of
  // its own; others (libproxy's) keep threads that are not the installer's to join.
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  HttpSessionConfiguration configuration;
  configuration.trustedCaFile = argv[2];
  for (int i = 3; i < argc; ++i) configuration.connectTo.emplace_back(argv[i]);

  auto delegate = std::make_unique<Delegate>();
  auto session = HttpSession::create(configuration, delegate.get(), mainQueue());
  std::vector<std::shared_ptr<HttpTask>> downloads;
  for (int i = 0; i < 3; ++i) {
    downloads.push_back(session->dataTask(HttpRequest{.url = argv[1]}));
    downloads.back()->resume();
  }
  // Completion-form posts whose completions run on the pool.
  auto posts = HttpSession::create(configuration, nullptr, userInitiatedQueue());
  std::atomic<int> completions = 0;
  for (int i = 0; i < 20; ++i) {
    posts
        ->dataTask(HttpRequest{.method = "POST", .url = argv[1], .body = "{}"},
                   [&completions](std::string, std::optional<HttpResponse>,
                                  std::optional<HttpError>) { ++completions; })
        ->resume();
  }
  posts->finishTasksAndInvalidate();
  // Blocking jobs, more than the pool has threads.
  for (int i = 0; i < 8; ++i)
    userInitiatedQueue().async([] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); });

  serveMainQueueFor(std::chrono::seconds(10), [&] { return delegate->received > 0; });
  const bool flowing = delegate->received > 0;

  // The window goes first, then the threads, as in the installer.
  session->invalidateAndCancel();
  delegate.reset();
  downloads.clear();
  stopBackgroundThreads();
  // Events still queued for the main loop find no delegate.
  serveMainQueueFor(std::chrono::milliseconds(100), [] { return false; });
  std::printf("flowing %d\nthreads %d\n", flowing ? 1 : 0, threadCount());
  std::fflush(stdout);
  return 0;
}
