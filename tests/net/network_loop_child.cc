// Breaks curl's poll under a running transfer (the process may then hold fewer descriptors than
// the poll watches) and reports how the transfer ended and what the network thread cost after:
//   network_loop_child URL CA-FILE CONNECT-TO
// Prints "ended CODE MILLISECONDS" (CODE: the HttpError code, "none" without an end in 10 s) and
// "cpu MILLISECONDS" (the network thread's time during the second after), and exits 0.
#include <fcntl.h>
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "net/http_session.h"
#include "platform/tasks/queue.h"

namespace {

using namespace kiv::platform;
using namespace kiv::net;
using Clock = std::chrono::steady_clock;

class Delegate final : public HttpSessionDelegate {
 public:
  bool didReceiveResponse(HttpSession&, HttpTask&, const HttpResponse&) override {
    responded = true;
    return true;
  }
  void didReceiveData(HttpSession&, HttpTask&, HttpChunk) override {}
  void didComplete(HttpSession&, HttpTask&, const std::optional<HttpError>& failure) override {
    error = failure;
    done = true;
  }
  bool responded = false;
  bool done = false;
  std::optional<HttpError> error;
};

// Serves the main queue until done() holds or the time is up; blocks while idle.
template <typename Done>
void serveUntil(std::chrono::milliseconds duration, Done done) {
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  const auto end = Clock::now() + duration;
  while (Clock::now() < end && !done()) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(tick);
}

// The network thread's stat file, opened while descriptors may still be opened.
int openNetworkThreadStat() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name == "kiv-network") return ::open((task.path() / "stat").c_str(), O_RDONLY);
  }
  return -1;
}

// CPU time of the thread so far, in clock ticks, read from its open stat file.
long ticksOf(int stat) {
  char buffer[1024] = {};
  if (stat < 0 || ::pread(stat, buffer, sizeof buffer - 1, 0) <= 0) return -1;
  const std::string text(buffer);
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stol(field);
    if (i == 15) system = std::stol(field);
  }
  return user + system;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // Every host direct, decided without GIO's resolver, which would open descriptors of its own.
  ::setenv("no_proxy", "*", 1);
  HttpSessionConfiguration configuration;
  configuration.trustedCaFile = argv[2];
  configuration.connectTo = {argv[3]};
  configuration.timeoutIntervalForRequest = std::chrono::seconds(30);

  Delegate delegate;
  auto session = HttpSession::create(configuration, &delegate, mainQueue());
  auto task = session->dataTask(HttpRequest{.url = argv[1]});
  task->resume();
  serveUntil(std::chrono::seconds(10), [&] { return delegate.responded; });
  if (!delegate.responded) return 3;

  const int stat = openNetworkThreadStat();
  // The body stalls; curl's poll now watches more descriptors than the process may hold.
  rlimit before{};
  ::getrlimit(RLIMIT_NOFILE, &before);
  rlimit lowered = before;
  lowered.rlim_cur = 1;
  ::setrlimit(RLIMIT_NOFILE, &lowered);
  const auto start = Clock::now();
  serveUntil(std::chrono::seconds(10), [&] { return delegate.done; });
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  const long ticksBefore = ticksOf(stat);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long ticks = ticksOf(stat) - ticksBefore;
  ::setrlimit(RLIMIT_NOFILE, &before);

  std::string code = "none";
  if (delegate.done)
    code = delegate.error ? std::to_string(static_cast<int>(delegate.error->code)) : "ok";
  std::printf("ended %s %lld\ncpu %ld\n", code.c_str(), static_cast<long long>(took.count()),
              ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  std::fflush(stdout);
  session->invalidateAndCancel();
  stopBackgroundThreads();
  return 0;
}
