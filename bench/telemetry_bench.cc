// The caller's cost of InstallerTelemetry::record and a burst of 1000 events against the
// loopback HTTPS test server: how many are delivered, how many stay pending, and whether every
// spool file is intact.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "telemetry/installer_telemetry.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using kiv::platform::Json;

// Threads of this process but the test server's and the sampler's own.
int clientThreads() {
  int count = 0;
  std::error_code ignored;
  // With an error code, an unreadable /proc/self/task ends the loop and yields 0 instead of
  // throwing.
  for (const auto& task : fs::directory_iterator("/proc/self/task", ignored)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Threads are told apart only by their comm name, which Linux cuts to 15 characters;
    // "thread-sampler" fits.
    if (name != kiv::testing::HttpsTestServer::kThreadName && name != "thread-sampler") ++count;
  }
  return count;
}

// The largest clientThreads() seen while it runs, every millisecond.
class ThreadSampler {
 public:
  // The sampling thread starts in the constructor; stop() must be called before destruction, since
  // a std::thread still joinable when destroyed calls std::terminate.
  ThreadSampler()
      : thread_([this] {
          ::pthread_setname_np(::pthread_self(), "thread-sampler");
          while (!stop_) {
            // Only the sampling thread writes peak_, so the separate load and store lose no
            // maximum.
            peak_ = std::max(peak_.load(), clientThreads());
            std::this_thread::sleep_for(milliseconds(1));
          }
        }) {}
  int stop() {
    stop_ = true;
    thread_.join();
    return peak_;
  }

 private:
  // Declared before thread_, so both atomics are initialized before the thread first reads them.
  std::atomic<bool> stop_ = false;
  std::atomic<int> peak_ = 0;
  std::thread thread_;
};

// Counts from one burst's spool folder; a file that fails to parse is counted as corrupt only, so
// main reports it among the dropped.
struct Burst {
  int delivered = 0;
  int peakThreads = 0;
  int threadsBefore = 0;
  int pending = 0;
  int corrupt = 0;
  double settleSeconds = 0;
};

kiv::InstallConfiguration configuration() {
  return kiv::InstallConfiguration(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "26.4.1", 4021,
      std::string(40, 'a'), "ABCDE12345",
      std::string("https://") + kiv::build_settings::kDownloadHostProduction + "/k.dmg", 1024,
      std::string(64, 'a'), "");
}

// Records 1000 events as fast as possible, timing each call, then waits for the work to end.
Burst burst(kiv::testing::HttpsTestServer& server, std::vector<double>& callNanoseconds) {
  kiv::testing::TemporaryDirectory folder;
  kiv::InstallerTelemetry telemetry(configuration(), folder / "Attribution",
                                    [&] { return server.sessionConfiguration(); });
  // Four names cycled by i % 4, so each is recorded 250 times.
  const char* names[] = {"kiv_downloader_open", "kiv_download_completed", "kiv_install_started",
                         "kiv_install_completed"};
  Burst result;
  result.threadsBefore = clientThreads();
  ThreadSampler sampler;
  // The timer starts before recording, so settleSeconds covers the 1000 calls plus the wait.
  auto start = steady_clock::now();
  for (int i = 0; i < 1000; ++i) {
    auto before = steady_clock::now();
    telemetry.record(names[i % 4]);
    callNanoseconds.push_back(duration<double, std::nano>(steady_clock::now() - before).count());
  }
  // On a timeout the burst still counts what the folder holds.
  if (!telemetry.waitUntilIdle(seconds(120))) std::fprintf(stderr, "did not settle\n");
  result.peakThreads = sampler.stop();
  result.settleSeconds = duration<double>(steady_clock::now() - start).count();
  for (const auto& entry : fs::directory_iterator(folder / "Attribution/events")) {
    std::string name = entry.path().filename().string();
    try {
      Json content = Json::parse(kiv::platform::readFile(entry.path()));
      bool sent = name.ends_with(".sent");
      // A .sent file must hold exactly 2 keys with schema_version 1; any other must hold 16 keys
      // and be named after its event_id, e.g. event_id x in x.json; anything that throws while
      // checking counts as corrupt below.
      bool intact = sent ? content.size() == 2 && content.at("schema_version") == 1
                         : content.size() == 16 &&
                               name == content.at("event_id").get<std::string>() + ".json";
      if (!intact) ++result.corrupt;
      (sent ? result.delivered : result.pending) += 1;
    } catch (...) {
      ++result.corrupt;
    }
  }
  return result;
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  // The index is fraction × (n − 1) rounded down: over 4000 calls, 0.99 gives index 3959 and 1.0
  // the maximum.
  return values[static_cast<size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main() {
  kiv::testing::TemporaryDirectory serverFolder;
  kiv::testing::HttpsTestServer server(serverFolder.path());
  // Shared by all four bursts (two scenarios, two rounds each), so the summary covers 4000 calls.
  std::vector<double> calls;

  const std::pair<const char*, int> scenarios[] = {{"durable receipts (202)", 202},
                                                   {"no receipt (503)", 503}};
  for (const auto& [label, status] : scenarios) {
    // Both scenarios echo the request's event_id in the same body; only the status code differs.
    server.respond([status](const kiv::testing::RecordedRequest& request) {
      kiv::testing::ScriptedResponse response;
      response.status = status;
      std::string id = Json::parse(request.body).at("event_id").get<std::string>();
      response.body = kiv::platform::serializeCompact(
          {{"event_id", id}, {"accepted", true}, {"receipt", "durably_received"}});
      return response;
    });
    // Each round builds a fresh folder and telemetry instance inside burst().
    for (int round = 0; round < 2; ++round) {
      Burst result = burst(server, calls);
      std::printf(
          "burst of 1000, %s: delivered %d, pending %d, dropped %d, corrupt %d, settled in "
          "%.2f s, client threads %d before, %d at the peak\n",
          label, result.delivered, result.pending, 1000 - result.delivered - result.pending,
          result.corrupt, result.settleSeconds, result.threadsBefore, result.peakThreads);
    }
  }
  std::printf("record() caller cost over %zu calls: median %.0f ns, p99 %.0f ns, max %.0f ns\n",
              calls.size(), percentile(calls, 0.5), percentile(calls, 0.99),
              percentile(calls, 1.0));
  return 0;
}
