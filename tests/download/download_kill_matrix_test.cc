// A downloading process killed with SIGKILL at each stage of one transfer, then a new process
// that resumes: the package's SHA-256 matches, the resume asks for exactly the bytes the partial
// file lacks, and the cache holds nothing but the package.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files/sha256.h"
#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::HttpsTestServer;
using testing::RecordedRequest;

constexpr uint64_t kSize = 6 << 20;

enum class Moment {
  requestHeld,  // the server has the request and has not answered
  headHeld,     // the server sent the response head and holds the body
  receiving,    // the partial file holds the fraction of the package
  lastChunk,    // the partial file is complete, before its rename
  renamed,      // the package file is in place, the completion on its way
};

struct DownloadKillPoint {
  std::string name;
  Moment moment;
  double fraction = 0;
};

void PrintTo(const DownloadKillPoint& point, std::ostream* out) {
  *out << point.name;
}

int64_t sizeOr(const fs::path& file, int64_t absent) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? absent : static_cast<int64_t>(size);
}

class DownloadKillMatrix : public ::testing::TestWithParam<DownloadKillPoint> {
 protected:
  void SetUp() override {
    std::string bytes(kSize, '\0');
    for (size_t i = 0; i < kSize; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(source, std::ios::binary) << bytes;
    sha256 = platform::sha256OfFile(source);
  }

  std::vector<std::string> command() const {
    return {cache.path().string(), server.caFile().string(), std::to_string(server.port()),
            std::to_string(kSize), sha256};
  }
  fs::path partial() const { return cache / (sha256 + ".partial"); }
  fs::path package() const { return cache / (sha256 + ".dmg"); }

  testing::TemporaryDirectory folder;
  testing::TemporaryDirectory cache;
  fs::path source = folder / "package.bin";
  std::string sha256;
  // Before the server, which calls the handler on its own threads until it ends.
  std::atomic<bool> holdRequest = false;
  std::atomic<int> served = 0;
  HttpsTestServer server{folder.path()};
};

TEST_P(DownloadKillMatrix, ResumeCompletesThePackageFromThePartialFile) {
  const DownloadKillPoint& point = GetParam();
  holdRequest = point.moment == Moment::requestHeld;
  server.respond([&](const RecordedRequest& request) {
    const auto deadline = Clock::now() + 30s;
    while (holdRequest && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    auto response = HttpsTestServer::servingFileRanges(source, request);
    if (served++ > 0) return response;
    // The first answer is paced so that the kill lands where it is meant to, and stalls a little
    // past that point so that a slow test never sees the transfer end first.
    response.bytesPerSecond = 24 << 20;
    if (point.moment == Moment::headHeld) response.stallAfter = 0;
    if (point.moment == Moment::receiving)
      response.stallAfter = static_cast<uint64_t>((point.fraction + 0.03) * kSize);
    return response;
  });

  std::vector<std::string> arguments = command();
  arguments.insert(arguments.begin(), "download");
  bool killed = false;
  {
    testing::ChildProcess driver(KIV_DOWNLOAD_DRIVER, arguments);
    const auto deadline = Clock::now() + 20s;
    auto reached = [&] {
      switch (point.moment) {
        case Moment::requestHeld:
          return !server.requests().empty();
        case Moment::headHeld:
          return !server.requests().empty() && sizeOr(partial(), -1) == 0 && served > 0;
        case Moment::receiving:
          return sizeOr(partial(), 0) >= static_cast<int64_t>(point.fraction * kSize);
        case Moment::lastChunk:
          return sizeOr(partial(), 0) == static_cast<int64_t>(kSize) || fs::exists(package());
        case Moment::renamed:
          return fs::exists(package());
      }
      return false;
    };
    while (!reached() && !driver.hasExited() && Clock::now() < deadline)
      std::this_thread::sleep_for(100us);
    if (point.moment == Moment::headHeld) std::this_thread::sleep_for(50ms);  // head taken
    if (!driver.hasExited()) ::kill(driver.pid(), SIGKILL);  // never a reaped, reusable pid
    ASSERT_TRUE(driver.waitForExit(10s));
    killed = driver.exitStatus() == -1;
  }
  holdRequest = false;
  server.release();

  const int64_t partialAtKill = sizeOr(partial(), -1);
  const bool packageAtKill = fs::exists(package());
  int leftBehind = 0;
  for (const auto& name : namesIn(cache.path()))
    if (name != sha256 + ".partial" && name != sha256 + ".dmg") ++leftBehind;
  const size_t requestsBefore = server.requests().size();

  testing::ChildProcess resume(KIV_DOWNLOAD_DRIVER, arguments);
  ASSERT_TRUE(resume.waitForExit(30s));
  EXPECT_EQ(resume.exitStatus(), 0);
  const bool intact = platform::sha256OfFile(package()) == sha256;
  EXPECT_TRUE(intact);
  EXPECT_EQ(namesIn(cache.path()), std::vector<std::string>{sha256 + ".dmg"});
  EXPECT_EQ(leftBehind, 0);

  const auto requests = server.requests();
  std::string resumeRequest = "none";
  int64_t lost = 0;
  if (partialAtKill >= 0 && partialAtKill < static_cast<int64_t>(kSize) && !packageAtKill) {
    ASSERT_EQ(requests.size(), requestsBefore + 1);
    auto range = requests.back().headerField("Range");
    EXPECT_EQ(range, partialAtKill ? std::optional("bytes=" + std::to_string(partialAtKill) + "-")
                                   : std::nullopt);
    resumeRequest = range.value_or("no Range");
    if (range) lost = partialAtKill - std::stoll(range->substr(6));
  } else {
    EXPECT_EQ(requests.size(), requestsBefore) << "a complete file needs no request";
  }
  EXPECT_TRUE(killed || point.moment >= Moment::lastChunk) << "ended before the kill";
  std::printf("| %s%s | %s | %d | %s | %lld | %s |\n", point.name.c_str(),
              killed ? "" : " (ended first)",
              packageAtKill       ? "renamed to the package"
              : partialAtKill < 0 ? "absent"
                                  : (std::to_string(partialAtKill) + " bytes").c_str(),
              leftBehind, resumeRequest.c_str(), static_cast<long long>(lost),
              intact ? "matches" : "differs");
}

INSTANTIATE_TEST_SUITE_P(
    KillPoints, DownloadKillMatrix,
    ::testing::Values(DownloadKillPoint{"request sent, no answer yet", Moment::requestHeld},
                      DownloadKillPoint{"response head taken, no body", Moment::headHeld},
                      DownloadKillPoint{"10% received", Moment::receiving, 0.10},
                      DownloadKillPoint{"50% received", Moment::receiving, 0.50},
                      DownloadKillPoint{"95% received", Moment::receiving, 0.95},
                      DownloadKillPoint{"last chunk written", Moment::lastChunk},
                      DownloadKillPoint{"package file renamed", Moment::renamed}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

}  // namespace
}  // namespace kiv
