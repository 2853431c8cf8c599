// The installer window's render cost beside an empty GTK 4 window of 800 × 600, both started the
// same way as child processes on the current display: time to the first painted frame, resident
// memory when idle, CPU when idle, and CPU while the window animates (the installer: the
// indeterminate progress bar; the empty window: nothing). The two alternate, RUNS times each;
// the medians and the installer's ratios are printed. GSK_RENDERER, when set, goes to both.
//   render_cost_bench [RUNS] [DRIVER]   (default 9 runs; needs a display, e.g. xvfb-run)
// DRIVER replaces the installer's window driver, e.g. a copy built from older code.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kSettle = 1500ms;
constexpr auto kIdleWindow = 2000ms;
constexpr auto kAnimationStart = 500ms;
constexpr auto kAnimationWindow = 3000ms;

struct Sample {
  double firstFrameMs = 0;
  double idleRssMiB = 0;
  double idleCpuPercent = 0;
  double animationCpuPercent = 0;
};

// User plus system CPU time of the process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) {
      stime = std::stod(field);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  return 0;
}

double cpuPercentOver(pid_t pid, std::chrono::milliseconds window) {
  const double before = cpuSeconds(pid);
  const auto start = Clock::now();
  std::this_thread::sleep_for(window);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return 100 * (cpuSeconds(pid) - before) / seconds;
}

Sample measure(const fs::path& program, const std::vector<std::string>& arguments) {
  Sample sample;
  const auto start = Clock::now();
  kiv::testing::ChildProcess child(program, arguments);
  if (child.readLine(30s) != "frame") {
    std::fprintf(stderr, "%s painted no frame\n", program.c_str());
    std::exit(1);
  }
  sample.firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(kSettle);
  sample.idleRssMiB = residentMiB(child.pid());
  sample.idleCpuPercent = cpuPercentOver(child.pid(), kIdleWindow);
  ::kill(child.pid(), SIGUSR1);
  std::this_thread::sleep_for(kAnimationStart);
  sample.animationCpuPercent = cpuPercentOver(child.pid(), kAnimationWindow);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  const char* renderer = std::getenv("GSK_RENDERER");
  kiv::testing::TemporaryDirectory work;
  const fs::path trivial = KIV_TRIVIAL_WINDOW;
  const fs::path installer = argc > 2 ? fs::path(argv[2]) : fs::path(KIV_INSTALLER_WINDOW_DRIVER);
  std::vector<Sample> reference, window;
  for (int run = 0; run < runs; ++run) {
    reference.push_back(measure(trivial, {}));
    window.push_back(measure(installer, {(work.path() / std::to_string(run)).string()}));
    const Sample& r = reference.back();
    const Sample& w = window.back();
    std::printf(
        "run %d: first frame %.0f / %.0f ms, idle RSS %.1f / %.1f MiB, idle CPU %.1f / %.1f %%, "
        "animation CPU %.1f / %.1f %% (empty window / installer)\n",
        run + 1, r.firstFrameMs, w.firstFrameMs, r.idleRssMiB, w.idleRssMiB, r.idleCpuPercent,
        w.idleCpuPercent, r.animationCpuPercent, w.animationCpuPercent);
  }
  auto column = [](const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& s : samples) values.push_back(s.*field);
    return median(values);
  };
  const double frameR = column(reference, &Sample::firstFrameMs);
  const double frameW = column(window, &Sample::firstFrameMs);
  const double rssR = column(reference, &Sample::idleRssMiB);
  const double rssW = column(window, &Sample::idleRssMiB);
  std::printf("renderer %s, medians of %d runs (empty window / installer / ratio):\n",
              renderer ? renderer : "(default)", runs);
  std::printf("  first frame    %7.0f ms  %7.0f ms  %.2fx\n", frameR, frameW, frameW / frameR);
  std::printf("  idle RSS       %7.1f MiB %7.1f MiB %.2fx\n", rssR, rssW, rssW / rssR);
  std::printf("  idle CPU       %7.1f %%   %7.1f %%\n", column(reference, &Sample::idleCpuPercent),
              column(window, &Sample::idleCpuPercent));
  std::printf("  animation CPU  %7.1f %%   %7.1f %%\n",
              column(reference, &Sample::animationCpuPercent),
              column(window, &Sample::animationCpuPercent));
  return 0;
}
