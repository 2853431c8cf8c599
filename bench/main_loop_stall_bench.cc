// The longest main-loop stall during a large package download while the progress bar is shown
// and redrawn at every chunk, as in the installer's window. A 1 GiB file is served over
// loopback HTTPS; the main loop runs a probe every 2 ms and the bar's frame clock ticks.
// Prints, for each run, the longest gap between two probe runs (also without the time the main
// thread merely waited for a CPU) and between two frames, then the medians over the runs.
//   main_loop_stall_bench [RUNS] [MIB]   (defaults 9 and 1024; needs a display, e.g. xvfb-run)
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "config/installer_failure.h"
#include "download/package_download.h"
#include "platform/files/sha256.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"
#include "ui/controls/installer_progress.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr unsigned kProbeMilliseconds = 2;

// Nanoseconds this thread has spent waiting for a CPU while runnable (the scheduler's run-queue
// delay), from /proc/thread-self/schedstat; 0 when the kernel does not tell.
int64_t runQueueWait() {
  std::ifstream in("/proc/thread-self/schedstat");
  int64_t running = 0, waiting = 0;
  in >> running >> waiting;
  return waiting;
}

// The longest interval between two consecutive calls of note(): as measured, and without the
// time the thread only waited for a CPU, which a loaded machine adds and no code can avoid.
struct GapMeter {
  Clock::time_point last{};
  int64_t lastWait = 0;
  double longestMilliseconds = 0;
  double longestBusyMilliseconds = 0;
  void note() {
    const auto now = Clock::now();
    const int64_t wait = runQueueWait();
    if (last != Clock::time_point{}) {
      const double gap = std::chrono::duration<double, std::milli>(now - last).count();
      longestMilliseconds = std::max(longestMilliseconds, gap);
      longestBusyMilliseconds =
          std::max(longestBusyMilliseconds, gap - static_cast<double>(wait - lastWait) / 1e6);
    }
    last = now;
    lastWait = wait;
  }
};

// The longest stretch the main thread spent between two polls: the work of one main-loop
// iteration, whatever the probe's timer granularity.
struct IterationMeter {
  GPollFunc poll = nullptr;
  Clock::time_point pollReturned{};
  double longestMilliseconds = 0;
};
IterationMeter iterations;

gint measuredPoll(GPollFD* descriptors, guint count, gint timeout) {
  const auto before = Clock::now();
  if (iterations.pollReturned != Clock::time_point{})
    iterations.longestMilliseconds = std::max(
        iterations.longestMilliseconds,
        std::chrono::duration<double, std::milli>(before - iterations.pollReturned).count());
  const gint ready = iterations.poll(descriptors, count, timeout);
  iterations.pollReturned = Clock::now();
  return ready;
}

gboolean probe(gpointer data) {
  static_cast<GapMeter*>(data)->note();
  return G_SOURCE_CONTINUE;
}

gboolean frame(GtkWidget*, GdkFrameClock*, gpointer data) {
  static_cast<GapMeter*>(data)->note();
  return G_SOURCE_CONTINUE;
}

void writeRandomFile(const fs::path& file, int64_t bytes) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(1 << 20);
  uint64_t state = 0x9E3779B97F4A7C15u;
  for (int64_t written = 0; written < bytes; written += static_cast<int64_t>(block.size())) {
    for (char& byte : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<char>(state);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const int64_t bytes = (argc > 2 ? std::atoll(argv[2]) : 1024) << 20;
  gtk_init();

  kiv::testing::TemporaryDirectory folder;
  const fs::path package = folder / "package.bin";
  writeRandomFile(package, bytes);
  const std::string sha256 = kiv::platform::sha256OfFile(package);
  kiv::testing::HttpsTestServer server(folder.path());
  server.respond([&](const kiv::testing::RecordedRequest& request) {
    return kiv::testing::HttpsTestServer::servingFileRanges(package, request);
  });

  GtkWidget* bar = kiv_installer_progress_new();
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 600, 80);
  gtk_widget_set_size_request(bar, 560, 12);
  gtk_window_set_child(GTK_WINDOW(window), bar);
  gtk_window_present(GTK_WINDOW(window));

  iterations.poll = g_main_context_get_poll_func(nullptr);
  g_main_context_set_poll_func(nullptr, measuredPoll);
  std::vector<double> stalls, busyStalls, iterationStalls, frames, seconds;
  for (int run = 0; run < runs; ++run) {
    const fs::path cache = folder / ("cache-" + std::to_string(run));
    fs::create_directory(cache);
    kiv::PackageDownload download(kiv::testing::productionConfiguration(bytes, sha256), cache,
                                  [&] { return server.sessionConfiguration(); });
    GapMeter loop, frameClock;
    iterations.pollReturned = {};
    iterations.longestMilliseconds = 0;
    const guint probeSource = g_timeout_add(kProbeMilliseconds, probe, &loop);
    const guint tick = gtk_widget_add_tick_callback(bar, frame, &frameClock, nullptr);
    bool done = false;
    std::string failure;
    const auto began = Clock::now();
    download.start(
        [&](double fraction) {
          kiv_installer_progress_set_value(KIV_INSTALLER_PROGRESS(bar), fraction * 100);
        },
        [&](kiv::DownloadResult result) {
          done = true;
          if (auto* error = std::get_if<std::exception_ptr>(&result))
            failure = kiv::userVisibleText(*error);
        });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    g_source_remove(probeSource);
    gtk_widget_remove_tick_callback(bar, tick);
    if (!failure.empty()) {
      std::fprintf(stderr, "download failed: %s\n", failure.c_str());
      return 1;
    }
    fs::remove_all(cache);
    stalls.push_back(loop.longestMilliseconds);
    busyStalls.push_back(loop.longestBusyMilliseconds);
    iterationStalls.push_back(iterations.longestMilliseconds);
    frames.push_back(frameClock.longestMilliseconds);
    seconds.push_back(elapsed);
    std::printf(
        "run %d: %.2f s, %.0f MB/s, longest main-loop gap %.1f ms (%.1f ms without waits for a "
        "CPU), longest iteration %.1f ms, longest frame %.1f ms\n",
        run + 1, elapsed, static_cast<double>(bytes) / elapsed / 1e6, loop.longestMilliseconds,
        loop.longestBusyMilliseconds, iterations.longestMilliseconds,
        frameClock.longestMilliseconds);
  }
  std::printf(
      "median of %d runs (%lld MiB): longest main-loop gap %.1f ms, %.1f ms without waits for a "
      "CPU (probe every %u ms); longest iteration %.1f ms; longest frame %.1f ms; %.2f s; worst "
      "run: %.1f ms, %.1f ms\n",
      runs, static_cast<long long>(bytes >> 20), median(stalls), median(busyStalls),
      kProbeMilliseconds, median(iterationStalls), median(frames), median(seconds),
      *std::max_element(stalls.begin(), stalls.end()),
      *std::max_element(busyStalls.begin(), busyStalls.end()));
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
