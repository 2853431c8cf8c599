// The last telemetry events at quit: after a quit request the window goes at once, and the
// events already recorded get a bounded grace to arrive; a silent server cannot hold the end.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/json.h"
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

  // Starts the window with the grace, waits for its first event to reach the server, asks it to
  // quit, then sets quitAsked; true when the process ended within the deadline.
  bool quitWhileDelivering(testing::HttpsTestServer& server, std::chrono::milliseconds grace,
                           std::atomic<bool>& quitAsked, std::chrono::milliseconds deadline) {
    std::vector<std::string> arguments = {std::to_string(grace.count()), server.caFile().string()};
    for (const std::string& entry : server.sessionConfiguration().connectTo)
      arguments.push_back(entry);
    testing::ChildProcess installer(KIV_QUIT_GRACE_DRIVER, arguments);
    EXPECT_EQ(installer.readLine(std::chrono::seconds(20)), "ready");
    const auto arrived = Clock::now() + std::chrono::seconds(20);
    while (server.requests().empty() && Clock::now() < arrived)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(server.requests().size(), 1u) << "the event is on its way when the quit comes";
    ::kill(installer.pid(), SIGTERM);
    quitAsked = true;
    const bool ended = installer.waitForExit(deadline);
    EXPECT_EQ(installer.exitStatus(), 0);
    return ended;
  }
};

// Holds the server's answer until released (or a minute has passed).
void waitFor(const std::atomic<bool>& released) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!released && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The receipt comes only after the quit: the event still arrives, and the end follows it well
// within a grace far longer than the test's deadline.
TEST_F(QuitGrace, EventOnItsWayArrivesWithItsReceipt) {
  std::atomic<bool> quitAsked = false;
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([&](const testing::RecordedRequest& request) {
    waitFor(quitAsked);
    return testing::HttpsTestServer::durableReceipt(request);
  });
  EXPECT_TRUE(
      quitWhileDelivering(server, std::chrono::minutes(5), quitAsked, std::chrono::seconds(30)))
      << "the end waits for the delivery, not for the whole grace";
  EXPECT_EQ(spooled(".sent").size(), 1u);
  EXPECT_TRUE(spooled(".json").empty());
}

// A server that never answers holds the end only for the grace; the event stays pending.
TEST_F(QuitGrace, SilentServerHoldsTheEndOnlyForTheGraceAndTheEventStaysPending) {
  std::atomic<bool> testOver = false;
  std::atomic<bool> quitAsked = false;
  testing::HttpsTestServer server(dir_ / "server");
  server.respond([&](const testing::RecordedRequest&) {
    waitFor(testOver);
    return testing::ScriptedResponse{.status = 500};
  });
  EXPECT_TRUE(quitWhileDelivering(server, std::chrono::milliseconds(200), quitAsked,
                                  std::chrono::seconds(30)));
  testOver = true;
  const auto pending = spooled(".json");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(spooled(".sent").empty());
  EXPECT_EQ(platform::Json::parse(platform::readFile(pending[0])).at("event_name"),
            "kiv_downloader_open");
}

}  // namespace
}  // namespace kiv
