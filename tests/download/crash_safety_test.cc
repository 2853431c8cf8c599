/*
 * Runs the download driver as a child process and kills it with SIGKILL once its partial file
 * passes 15, 40, 65 and 90 percent of a generated 6 MiB package, then lets a fifth run finish. The
 * HTTPS test server records each request. The test then checks that each run asked for a Range
 * starting at the partial file's length before it began, that the file grew between runs, and that
 * the finished package hashes to the expected SHA-256.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/files/sha256.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::RecordedRequest;

// posix_spawn does not search PATH, so the first argument must be the driver's full path.
pid_t spawn(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  EXPECT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

// A missing file reads as 0, so the first run, before any partial file exists, records length 0.
uintmax_t sizeOr0(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : size;
}

// A downloading process killed at several points resumes exactly where its file ends.
TEST(CrashSafetyTest, KilledDownloadsResumeFromThePartialFileLength) {
  testing::TemporaryDirectory folder;
  testing::TemporaryDirectory cache;
  const fs::path source = folder / "package.bin";
  const size_t size = 6 << 20;
  {
    std::string bytes(size, '\0');
    // Deterministic bytes that vary along the file, so data resumed at the wrong offset changes
    // the hash.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::ofstream(source, std::ios::binary) << bytes;
  }
  const std::string sha256 = platform::sha256OfFile(source);
  HttpsTestServer server(folder.path());
  // Paced so that the kill lands mid-stream; a stall a little past the kill point keeps a slow
  // test from seeing the download finish first.
  std::atomic<uint64_t> stallAt = 0;
  server.respond([&](const RecordedRequest& request) {
    auto response = HttpsTestServer::servingFileRanges(source, request);
    response.bytesPerSecond = 24 << 20;
    // stallAfter counts from the response's own starting offset. For example, the kill at 0.4 sets
    // stallAt to 0.45 of the size, so a request resuming from 0.15 stalls after 0.30 of the size.
    if (stallAt > response.fileOffset) response.stallAfter = stallAt - response.fileOffset;
    return response;
  });
  const fs::path partial = cache / (sha256 + ".partial");
  const std::vector<std::string> command = {KIV_DOWNLOAD_DRIVER,
                                            "download",
                                            cache.path().string(),
                                            server.caFile().string(),
                                            std::to_string(server.port()),
                                            std::to_string(size),
                                            sha256};
  std::vector<uintmax_t> lengths;  // of the partial file before each start
  for (double point : {0.15, 0.4, 0.65, 0.9}) {
    lengths.push_back(sizeOr0(partial));
    stallAt = static_cast<uint64_t>((point + 0.05) * size);
    pid_t pid = spawn(command);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until the partial file reaches the kill point or 20 seconds pass; the kill follows
    // either way.
    while (sizeOr0(partial) < point * size && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A normal exit means the run completed before the kill, leaving nothing to resume.
    ASSERT_TRUE(WIFSIGNALED(status)) << "finished before the kill at " << point;
  }
  lengths.push_back(sizeOr0(partial));
  // Zero disables the stall so the final run can finish.
  stallAt = 0;
  int status = 0;
  ::waitpid(spawn(command), &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(platform::sha256OfFile(cache / (sha256 + ".dmg")), sha256);

  auto requests = server.requests();
  // One request per run: four killed runs plus the final one.
  ASSERT_EQ(requests.size(), lengths.size());
  for (size_t i = 0; i < lengths.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      EXPECT_GT(lengths[i], lengths[i - 1]);
    }
    // A run that starts with an empty partial file must send no Range. Each later run asks for the
    // bytes from the length recorded before it began.
    EXPECT_EQ(
        requests[i].headerField("Range"),
        lengths[i] ? std::optional("bytes=" + std::to_string(lengths[i]) + "-") : std::nullopt);
  }
}

}  // namespace
}  // namespace kiv
