// Installation of a signed bundle (default 300 MiB in 3000 files) from a disk image, against
// `cp -a` of the same tree, against the same work done by standard tools in one pipeline
// (image digest, squashfuse mount, two hash passes over the bundle at each of its three places,
// copy, move and sync, unmount), and against its hash floor: the bytes the installation's
// checks hash (the image twice: its digest and its seal; the bundle six times: signature and
// policy at each of its three places) at the SHA-256 speed of all cores measured in the same
// round, plus that round's `cp -a`. Every step's time; medians of RUNS runs (default 9).
// Run: ninja -C <build> install_bench && <build>/bench/install_bench [RUNS] [FILES] [MIB]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_bundle.h"
#include "build_settings.h"
#include "checks/package_verification.h"
#include "config/install_configuration.h"
#include "install/install_paths.h"
#include "install/native_installer.h"
#include "platform/files/sha256.h"
#include "platform/process/process.h"

namespace fs = std::filesystem;
using namespace kiv;

namespace {

double seconds(const std::function<void()>& action) {
  auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// SHA-256 throughput in bytes per second with one thread per core, each hashing its own
// 64 MiB buffer.
double hashSpeedOnAllCores() {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::string buffer(64u << 20, 'h');
  const double time = seconds([&] {
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < cores; ++i)
      threads.emplace_back([&] {
        platform::Sha256 digest;
        digest.update(buffer.data(), buffer.size());
        digest.finalHex();
      });
    for (std::thread& thread : threads) thread.join();
  });
  return static_cast<double>(cores) * static_cast<double>(buffer.size()) / time;
}

// Runs a shell command line; its failure ends the benchmark.
void shell(const std::string& command) {
  if (platform::runProcess("/bin/sh", {"-c", command}).exitStatus != 0)
    throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path) {
  std::string text = "'";
  for (char c : path.string()) text += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return text + "'";
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const int files = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3000;
  const size_t totalBytes =
      (argc > 3 ? static_cast<size_t>(std::max(1LL, std::atoll(argv[3]))) : 300) << 20;
  char pattern[] = "/tmp/kiv-install-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path root = fs::canonical(pattern);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");  // the desktop entry goes into the bench's home too
  fs::create_directories(root / "home");
  fs::create_directories(root / "tmp");
  fs::create_directories(root / "Applications");
  int status = 0;
  try {
    const fs::path bundle = root / "image" / "Kiv Office.app";
    bench::writeLargeBundle(bundle, files, totalBytes, 7);
    bench::makeSigningCertificate(root);
    const double sign = seconds([&] { bench::signBundle(root, bundle); });
    const fs::path image = root / "package.dmg";
    const double create = seconds([&] {
      bench::tool("hdiutil", {"create", "-srcfolder", root / "image", image});
    });
    const InstallConfiguration config = bench::productionConfiguration(
        static_cast<int64_t>(fs::file_size(image)), bench::fileDigest(image));
    const std::string loadBefore = loadAverage();

    const fs::path parent = root / "Applications";
    const fs::path target = parent / "Kiv Office.app";
    const fs::path work = root / "tmp" / "steps";
    const fs::path volume = work / "volume";
    const fs::path staged = parent / ".kiv-office-install-ze.rerazirer-bench.app";
    fs::create_directories(work);
    const std::string jobs = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    // One hash pass over a bundle with standard tools, on every core.
    auto hashPass = [&](const fs::path& folder) {
      return "find " + quoted(folder) + " -type f -print0 | xargs -0 -n 100 -P" + jobs +
             " openssl dgst -sha256 > /dev/null";
    };
    const std::vector<std::pair<std::string, std::string>> pipeline = {
        {"openssl dgst -sha256 of the image",
         "openssl dgst -sha256 " + quoted(image) + " > /dev/null"},
        {"squashfuse_ll mount", "mkdir -p " + quoted(volume) + " && squashfuse_ll -o ro " +
                                    quoted(image) + " " + quoted(volume)},
        {"two hash passes, mounted bundle",
         hashPass(volume / "Kiv Office.app") + " && " + hashPass(volume / "Kiv Office.app")},
        {"cp -a to the staged name",
         "cp -a " + quoted(volume / "Kiv Office.app") + " " + quoted(staged)},
        {"two hash passes, staged copy", hashPass(staged) + " && " + hashPass(staged)},
        {"mv + sync", "mv " + quoted(staged) + " " + quoted(target) + " && sync"},
        {"two hash passes, target", hashPass(target) + " && " + hashPass(target)},
        {"fusermount -u", "fusermount -u " + quoted(volume)},
    };
    const std::vector<std::pair<std::string, std::function<void()>>> steps = {
        {"image size and SHA-256", [&] { verifyDownload(config, image); }},
        {"mount (hdiutil attach)",
         [&] {
           NativeInstaller::run("/usr/bin/hdiutil", {"attach", "-readonly", "-nobrowse",
                                                     "-noautoopen", "-mountpoint", volume, image});
         }},
        {"verify mounted bundle",
         [&] { NativeInstaller::verify(volume / "Kiv Office.app", config, true); }},
        {"copy (ditto)",
         [&] {
           NativeInstaller::run("/usr/bin/ditto", {volume / "Kiv Office.app", staged});
         }},
        {"verify staged copy", [&] { NativeInstaller::verify(staged, config, true); }},
        {"swap + verify at target",
         [&] {
           InstallPaths::replace(staged, target, [&](const fs::path& installed) {
             NativeInstaller::verify(installed, config, true);
           });
         }},
        {"detach (hdiutil detach)",
         [&] {
           NativeInstaller::run("/usr/bin/hdiutil", {"detach", volume});
         }},
    };

    // What the installation's checks hash: the image's digest and seal, six bundle passes.
    uintmax_t bundleBytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(bundle))
      if (entry.is_regular_file() && !entry.is_symlink()) bundleBytes += entry.file_size();
    const double hashedBytes =
        2.0 * static_cast<double>(fs::file_size(image)) + 6.0 * static_cast<double>(bundleBytes);
    std::vector<double> copyTimes, installTimes, pipelineTimes, floorTimes, hashSpeeds;
    std::map<std::string, std::vector<double>> stepTimes, pipelineStepTimes;
    for (int run = 0; run < runs; ++run) {
      copyTimes.push_back(seconds([&] {
        bench::tool("/bin/cp", {"-a", bundle, root / "cp-copy.app"});
      }));
      fs::remove_all(root / "cp-copy.app");
      hashSpeeds.push_back(hashSpeedOnAllCores());
      floorTimes.push_back(hashedBytes / hashSpeeds.back() + copyTimes.back());

      fs::remove_all(target);
      // Other sessions on the machine may run a copy of the product; the benchmark ignores them.
      installTimes.push_back(seconds([&] {
        NativeInstaller::install(image, parent, config, [](const std::string&) { return false; });
      }));

      fs::remove_all(target);
      double total = 0;
      for (const auto& [name, command] : pipeline) {
        const double time = seconds([&] { shell(command); });
        pipelineStepTimes[name].push_back(time);
        total += time;
      }
      pipelineTimes.push_back(total);

      fs::remove_all(target);
      for (const auto& [name, step] : steps) stepTimes[name].push_back(seconds(step));
    }
    fs::remove_all(target);

    const double copyBaseline = median(copyTimes);
    const double install = median(installTimes);
    const double standard = median(pipelineTimes);
    std::printf("bundle: %d files, %.0f MiB; signing %.2f s, image %.2f s (%.0f MiB)\n", files,
                totalBytes / 1048576.0, sign, create, fs::file_size(image) / 1048576.0);
    std::printf("load average before: %s, after: %s; medians of %d runs\n", loadBefore.c_str(),
                loadAverage().c_str(), runs);
    std::printf("cp -a of the bundle:                   %6.2f s\n", copyBaseline);
    std::printf("standard-tools pipeline:               %6.2f s\n", standard);
    const double floor = median(floorTimes);
    std::printf(
        "hash floor:                            %6.2f s  (%.0f MB hashed at %.0f MB/s "
        "on %u cores, plus cp -a)\n",
        floor, hashedBytes / 1e6, median(hashSpeeds) / 1e6,
        std::max(1u, std::thread::hardware_concurrency()));
    std::printf(
        "install:                               %6.2f s  (%.2fx hash floor, %.2fx "
        "pipeline, %.2fx cp -a)\n",
        install, install / floor, install / standard, install / copyBaseline);
    std::printf("pipeline:                              %6.2f s  (%.2fx hash floor)\n", standard,
                standard / floor);
    std::printf("install steps one by one:\n");
    for (const auto& [name, step] : steps)
      std::printf("  %-36s %6.2f s\n", name.c_str(), median(stepTimes[name]));
    std::printf("pipeline steps:\n");
    for (const auto& [name, command] : pipeline)
      std::printf("  %-36s %6.2f s\n", name.c_str(), median(pipelineStepTimes[name]));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "install_bench: %s\n", error.what());
    status = 1;
  }
  // Nothing stays mounted, whatever step failed.
  platform::runProcess("/usr/bin/fusermount3", {"-u", "-z", root / "tmp" / "steps" / "volume"});
  fs::remove_all(root);
  return status;
}
