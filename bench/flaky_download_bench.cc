// A download through a relay that resets the connection every 20 MB, against curl resuming the
// same way (curl -C - again a second after each failure), side by side in one run: wall time,
// attempts (connections), and the bytes carried beyond those of a clean run (fetched again, or lost
// in a cut TLS record).
//   flaky_download_bench [RUNS (9)] [MEGABYTES (100)]
// With "timeline", the installer's own clock with its default settings instead: a relay that
// stalls 10 MB into a download for 45 s, then one that is down for 70 s from the start; prints
// when the wait for the network was reported and when each connection came.
//   flaky_download_bench timeline
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "download/retrying_download.h"
#include "platform/files/sha256.h"
#include "platform/tasks/queue.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace kiv;
using Clock = std::chrono::steady_clock;

// One download's measurements. For the installer, attempts is the download's own count; for curl,
// it is the relay's connection count.
struct Run {
  double seconds = 0;
  int attempts = 0;
  uint64_t carried = 0;  // bytes the relay handed to the client
};

// Takes the element at size / 2 after sorting, which is the upper middle one when the count is
// even, not a mean. values must not be empty, so runs must be at least 1.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string digestOf(const fs::path& file) {
  platform::Sha256 digest;
  std::ifstream in(file, std::ios::binary);
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0)
    digest.update(buffer.data(), static_cast<size_t>(in.gcount()));
  return digest.finalHex();
}

// Each call gets a fresh cache, so nothing is resumed from an earlier run, and a fresh relay that
// cuts the connection every dropEvery bytes; the clean baseline passes 0. The time runs from start
// to the result, waiting at most ten minutes. A failure is only printed, and its measurements are
// still returned.
Run installer(testing::HttpsTestServer& server, const fs::path& file, const std::string& sha,
              uint64_t dropEvery) {
  testing::TemporaryDirectory cache;
  testing::TcpRelay relay(server.port());
  relay.dropEvery(dropEvery);
  RetryingDownload download(
      testing::productionConfiguration(static_cast<int64_t>(fs::file_size(file)), sha),
      cache.path(), [&] { return relay.routing(server.sessionConfiguration()); });
  std::optional<DownloadResult> result;
  const Clock::time_point start = Clock::now();
  download.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  testing::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::minutes(10));
  Run run{std::chrono::duration<double>(Clock::now() - start).count(), download.attempts(),
          relay.bytesToClients()};
  if (!result || !std::holds_alternative<fs::path>(*result)) std::fprintf(stderr, "failed\n");
  return run;
}

Run curl(testing::HttpsTestServer& server, const fs::path& file, const std::string& url,
         uint64_t dropEvery) {
  testing::TemporaryDirectory folder;
  testing::TcpRelay relay(server.port());
  relay.dropEvery(dropEvery);
  const std::string host = build_settings::kDownloadHostProduction;
  const std::string connectTo = host + ":443:127.0.0.1:" + std::to_string(relay.port());
  const std::string ca = server.caFile().string();
  const std::string output = (folder / "package").string();
  const Clock::time_point start = Clock::now();
  // curl's own --retry starts again from the offset of its first attempt, so the resuming
  // client is curl -C - run again, a second after each failure, until it succeeds.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (attempt > 0) ::sleep(1);
    const pid_t pid = ::fork();
    // The child replaces itself with curl. If exec fails, the child exits with 127, which the
    // parent counts as a failed attempt.
    if (pid == 0) {
      ::execl("/usr/bin/curl", "curl", "-s", "-f", "--cacert", ca.c_str(), "--connect-to",
              connectTo.c_str(), "-C", "-", "-o", output.c_str(), url.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit with status 0 ends the loop. -f makes curl fail on an HTTP error status,
    // and -C - resumes from the current size of the output file.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
  }
  if (fs::file_size(output) != fs::file_size(file)) std::fprintf(stderr, "curl failed\n");
  // Each curl run is a separate process with no shared count, so the relay's connections stand in
  // as its attempts.
  return {std::chrono::duration<double>(Clock::now() - start).count(), relay.connections(),
          relay.bytesToClients()};
}

double since(Clock::time_point start, Clock::time_point at) {
  return std::chrono::duration<double>(at - start).count();
}

void printConnections(const testing::TcpRelay& relay, Clock::time_point start) {
  std::printf("  connections at:");
  for (const Clock::time_point at : relay.connectionTimes()) std::printf(" %.1f", since(start, at));
  std::printf(" s\n");
}

// Runs two scenarios one after the other, each with its own cache, relay and download, so the
// first leaves no partial file for the second.
void timeline(testing::HttpsTestServer& server, const fs::path& file, const std::string& sha) {
  const auto configuration =
      testing::productionConfiguration(static_cast<int64_t>(fs::file_size(file)), sha);
  {
    testing::TemporaryDirectory cache;
    testing::TcpRelay relay(server.port());
    RetryingDownload download(configuration, cache.path(),
                              [&] { return relay.routing(server.sessionConfiguration()); });
    std::optional<Clock::time_point> stalled, waiting;
    std::optional<DownloadResult> result;
    const Clock::time_point start = Clock::now();
    download.start(
        [&](const DownloadProgress& progress) {
          // The relay is stalled only once, the first time 10 << 20 bytes (10 MiB) have arrived,
          // and stalled keeps that moment.
          if (!stalled && progress.received >= (10 << 20)) {
            stalled = Clock::now();
            relay.stall();
          }
          // Only the first waitingForNetwork report after the stall is recorded, so its delay is
          // measured from the stall.
          if (stalled && !waiting && progress.waitingForNetwork) waiting = Clock::now();
        },
        [&](DownloadResult outcome) { result = std::move(outcome); });
    // The main loop keeps running through the 45 s, so the download's own timers and retries go on
    // while the relay is stalled.
    testing::runMainLoopUntil([&] { return stalled && since(*stalled, Clock::now()) >= 45; },
                              std::chrono::minutes(2));
    relay.resume();
    testing::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::minutes(2));
    std::printf("stall of 45 s, 10 MB in (at %.2f s):\n", since(start, *stalled));
    std::printf("  waiting for the network reported %.2f s after the stall\n",
                waiting ? since(*stalled, *waiting) : -1.0);
    printConnections(relay, start);
    // Subtracting 45 from the time since the stall leaves the time since the relay resumed.
    std::printf("  %s %.2f s after the network came back, %d attempts\n",
                result && std::holds_alternative<fs::path>(*result) ? "complete" : "failed",
                since(*stalled, Clock::now()) - 45, download.attempts());
  }
  {
    testing::TemporaryDirectory cache;
    testing::TcpRelay relay(server.port());
    // The relay is down before the download starts, so even its first connection cannot get
    // through.
    relay.goDown();
    RetryingDownload download(configuration, cache.path(),
                              [&] { return relay.routing(server.sessionConfiguration()); });
    std::optional<DownloadResult> result;
    const Clock::time_point start = Clock::now();
    download.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
    // Runs the loop for 70 s from the start, whatever the download reports, before bringing the
    // relay back.
    testing::runMainLoopUntil([&] { return since(start, Clock::now()) >= 70; },
                              std::chrono::minutes(2));
    relay.resume();
    testing::runMainLoopUntil([&] { return result.has_value(); }, std::chrono::minutes(2));
    std::printf("server unreachable for 70 s from the start:\n");
    printConnections(relay, start);
    std::printf("  %s at %.1f s\n",
                result && std::holds_alternative<fs::path>(*result) ? "complete" : "failed",
                since(start, Clock::now()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool timelineOnly = argc > 1 && std::string(argv[1]) == "timeline";
  // A first argument other than "timeline" is read as the run count. The second argument sets the
  // size in both modes.
  const int runs = argc > 1 && !timelineOnly ? std::stoi(argv[1]) : 9;
  const uint64_t megabytes = argc > 2 ? std::stoull(argv[2]) : 100;
  testing::TemporaryDirectory folder;
  const fs::path file = folder / "package.dmg";
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (uint64_t i = 0; i < megabytes; ++i) {
      // Every 4096th byte becomes the low byte of i + j. Since j is a multiple of 4096, that
      // equals the low byte of i, so neighbouring blocks differ and the rest stays zero.
      for (size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string sha = digestOf(file);
  testing::HttpsTestServer server(folder.path());
  // Range responses let both clients continue from where a cut connection left off, rather than
  // starting again.
  server.respond([&](const testing::RecordedRequest& request) {
    return testing::HttpsTestServer::servingFileRanges(file, request);
  });
  const std::string url =
      testing::productionConfiguration(static_cast<int64_t>(fs::file_size(file)), sha)
          .installerURL();
  // 20 << 20 is 20971520 bytes, the distance between resets that the output calls 20 MB.
  const uint64_t every = 20ull << 20;
  if (timelineOnly) {
    timeline(server, file, sha);
    platform::stopBackgroundThreads();
    return 0;
  }

  // The clean runs give each client its own byte baseline, so the extra bytes below compare each
  // client with itself and not with the other.
  const Run cleanInstaller = installer(server, file, sha, 0);
  const Run cleanCurl = curl(server, file, url, 0);
  std::vector<double> times[2], attempts[2], again[2];
  for (int i = 0; i < runs; ++i) {
    // Alternating, so that the load of the machine falls on both alike.
    const Run ours = installer(server, file, sha, every);
    const Run theirs = curl(server, file, url, every);
    times[0].push_back(ours.seconds);
    times[1].push_back(theirs.seconds);
    attempts[0].push_back(ours.attempts);
    attempts[1].push_back(theirs.attempts);
    // The difference is taken in double because it can be negative: a cut TLS record may leave a
    // run carrying fewer bytes than the clean one.
    again[0].push_back(static_cast<double>(ours.carried) -
                       static_cast<double>(cleanInstaller.carried));
    again[1].push_back(static_cast<double>(theirs.carried) -
                       static_cast<double>(cleanCurl.carried));
  }
  std::printf("%llu MB, a reset every 20 MB, median of %d runs\n",
              static_cast<unsigned long long>(megabytes), runs);
  std::printf("clean run: installer %.2f s, curl %.2f s\n", cleanInstaller.seconds,
              cleanCurl.seconds);
  const char* names[] = {"installer", "curl -C - again"};
  for (int t = 0; t < 2; ++t)
    std::printf("%-18s time %.2f s, attempts %.0f, bytes beyond a clean run %.0f\n", names[t],
                median(times[t]), median(attempts[t]), median(again[t]));
  // A ratio above 1 means the installer took longer than curl.
  std::printf("time ratio installer/curl: %.2f\n", median(times[0]) / median(times[1]));
  platform::stopBackgroundThreads();
  return 0;
}
