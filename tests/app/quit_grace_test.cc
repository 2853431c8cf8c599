// The last telemetry events at quit: after a quit request the window goes at once, and the
// events already recorded get a bounded grace to arrive; a silent server cannot hold the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/json.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class QuitGrace : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    fs::create_directories(dir_ / "server");
  }

  fs::path events() const {
    return home() / "Library/Application Support/Kiv Office/Attribution/events";
  }
  std::vector<fs::path> spooled(const std::string& extension) const {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& item : fs::directory_iterator(events(), ignored))
      if (item.path().extension() == extension) found.push_back(item.path());
    return found;
  }

  // Starts the window, waits for its first event to reach the server, asks it to quit, and
  // returns how long the process took to end from the request.
  Clock::duration quitWhileDelivering(testing::HttpsTestServer& server) {
    std::vector<std::string> arguments = {server.caFile().string()};
    for (const std::string& entry : server.sessionConfiguration().connectTo)
      arguments.push_back(entry);
    testing::ChildProcess installer(KIV_QUIT_GRACE_DRIVER, arguments);
    EXPECT_EQ(installer.readLine(std::chrono::seconds(20)), "ready");
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (server.requests().empty() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.requests().size(), 1u) << "the event is on its way when the quit comes";
    const auto asked = Clock::now();
    ::kill(installer.pid(), SIGTERM);
    EXPECT_TRUE(installer.waitForExit(std::chrono::seconds(10)));
    const auto took = Clock::now() - asked;
    EXPECT_EQ(installer.exitStatus(), 0);
    return took;
  }
};

TEST_F(QuitGrace, EventOnItsWayArrivesWithItsReceipt) {
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([](const testing::RecordedRequest& request) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // still answering at the quit
    return testing::HttpsTestServer::durableReceipt(request);
  });
  const auto took = quitWhileDelivering(server);
  EXPECT_EQ(spooled(".sent").size(), 1u);
  EXPECT_TRUE(spooled(".json").empty());
  EXPECT_LT(took, std::chrono::milliseconds(1500)) << "no longer than the delivery needs";
  std::printf(
      "quit to end, quick server: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST_F(QuitGrace, SilentServerHoldsTheEndOnlyForTheGraceAndTheEventStaysPending) {
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([](const testing::RecordedRequest&) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return testing::ScriptedResponse{.status = 500};
  });
  const auto took = quitWhileDelivering(server);
  EXPECT_GE(took, std::chrono::milliseconds(1900)) << "the grace was given";
  EXPECT_LT(took, std::chrono::milliseconds(3000)) << "and no more than a small margin";
  const auto pending = spooled(".json");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(spooled(".sent").empty());
  EXPECT_EQ(platform::Json::parse(platform::readFile(pending[0])).at("event_name"),
            "kiv_downloader_open");
  std::printf(
      "quit to end, silent server: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

}  // namespace
}  // namespace kiv
