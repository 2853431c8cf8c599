#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "build_settings.h"
#include "net/http_session.h"
#include "tests/support/https_test_server.h"
#include "tests/support/program_result.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

// The process ends while downloads stream, posts wait and blocking jobs run: it exits normally,
// no callback reaches a delegate that is gone, and no thread is left before main returns.
TEST(NetworkShutdownTest, TheProcessEndsCleanlyWithTransfersAndJobsInFlight) {
  testing::TemporaryDirectory folder;
  testing::HttpsTestServer server(folder.path());
  server.respond([](const testing::RecordedRequest& request) {
    if (request.method == "POST")
      return testing::ScriptedResponse{.status = 202, .body = "{}", .stallAfter = 1};
    // Paced so the downloads are still streaming when the process ends.
    return testing::ScriptedResponse{.body = std::string(64 << 20, 'x'), .bytesPerSecond = 4 << 20};
  });
  std::vector<std::string> argv = {
      KIV_SHUTDOWN_CHILD,
      std::string("https://") + build_settings::kDownloadHostProduction + "/files/package.dmg",
      server.sessionConfiguration().trustedCaFile};
  for (const auto& entry : server.sessionConfiguration().connectTo) argv.push_back(entry);
  auto result = testing::runProgram(argv, {});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(result.standardOutput.find("flowing 1\n"), std::string::npos) << result.standardOutput;
#if defined(__SANITIZE_THREAD__)
  const std::string threadsLeft = "threads 2\n";  // ThreadSanitizer keeps a thread of its own
#else
  const std::string threadsLeft = "threads 1\n";
#endif
  EXPECT_NE(result.standardOutput.find(threadsLeft), std::string::npos) << result.standardOutput;
  server.release();
}

// curl's poll fails under a running transfer: the transfer fails at once (not after its 30 s
// idle time-out), and the network thread then neither spins nor hangs.
TEST(NetworkLoopTest, APollThatFailsEndsTheTransfersAndTheThreadRestsAfter) {
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  GTEST_SKIP() << "a sanitizer's runtime needs the descriptors the child takes away";
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's runtime needs the descriptors the child takes away";
#endif
  testing::TemporaryDirectory folder;
  testing::HttpsTestServer server(folder.path());
  server.respond([](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{.body = std::string(1 << 20, 'x'), .stallAfter = 1};
  });
  auto result = testing::runProgram(
      {KIV_NETWORK_LOOP_CHILD,
       std::string("https://") + build_settings::kDownloadHostProduction + "/files/package.dmg",
       server.sessionConfiguration().trustedCaFile, server.sessionConfiguration().connectTo[0]},
      {});
  server.release();
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  int code = -1;
  long long took = 0, cpu = 0;
  ASSERT_EQ(
      std::sscanf(result.standardOutput.c_str(), "ended %d %lld\ncpu %lld", &code, &took, &cpu), 3)
      << result.standardOutput;
  EXPECT_EQ(code, static_cast<int>(net::HttpError::Code::transport));
  EXPECT_LT(took, 5000);
  EXPECT_LT(cpu, 300) << "milliseconds of CPU in one second of rest";
}

}  // namespace
}  // namespace kiv
