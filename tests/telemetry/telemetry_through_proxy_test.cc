// A telemetry delivery through the desktop's proxy (GNOME's settings in GSettings' memory
// backend) and a real HTTP proxy on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "build_settings.h"
#include "telemetry/installer_telemetry.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/https_test_server.h"
#include "tests/support/proxy_server.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::RecordedRequest;

const bool kMemorySettings = testing::useMemoryProxySettings();

InstallConfiguration production() {
  return InstallConfiguration(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "26.4.1", 4021,
      std::string(40, 'a'), "ABCDE12345",
      std::string("https://") + build_settings::kDownloadHostProduction + "/kiv-office.dmg", 1024,
      std::string(64, 'a'), "");
}

std::vector<std::string> endingsIn(const fs::path& folder) {
  std::vector<std::string> endings;
  for (const auto& name : testing::namesIn(folder)) endings.push_back(fs::path(name).extension());
  return endings;
}

// Delivered through the proxy: the tunnel is asked for the connect-to address, the receipt
// marks the event sent. A refusing proxy leaves the event pending, with nothing received.
TEST(TelemetryThroughProxyTest, DeliveryGoesThroughTheProxyAndARefusalKeepsTheEvent) {
  ASSERT_TRUE(kMemorySettings);
  testing::TemporaryDirectory home;
  HttpsTestServer server(home.path());
  server.respond(
      [](const RecordedRequest& request) { return HttpsTestServer::durableReceipt(request); });
  testing::DesktopProxySettings settings;
  struct Case {
    const char* reason;
    bool refuse;
    std::vector<std::string> endings;
    size_t received;
  };
  const std::vector<Case> cases = {
      {"the proxy tunnels", false, {".sent"}, 1},
      {"the proxy refuses", true, {".json"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::TemporaryDirectory folder;
    testing::ProxyServer proxy({.refuseTunnels = c.refuse});
    settings.useHttpsProxy("127.0.0.1", proxy.port());
    const size_t before = server.requests().size();
    InstallerTelemetry telemetry(production(), folder / "Attribution",
                                 [&] { return server.sessionConfiguration(); });
    telemetry.record("kiv_install_started");
    ASSERT_TRUE(telemetry.waitUntilIdle(20s));
    EXPECT_EQ(endingsIn(folder / "Attribution/events"), c.endings);
    EXPECT_EQ(server.requests().size() - before, c.received);
    EXPECT_EQ(proxy.tunnelRequests(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  }
}

}  // namespace
}  // namespace kiv
