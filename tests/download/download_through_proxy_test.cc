// The package download through the desktop's proxy: GIO's resolver reads GNOME's settings (in
// GSettings' memory backend) or the environment, and a real HTTP proxy on loopback tunnels the
// transfer to the scripted HTTPS server.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "download/package_download.h"
#include "locale/localized.h"
#include "platform/files/sha256.h"
#include "tests/support/desktop_proxy_settings.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/program_result.h"
#include "tests/support/proxy_server.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::DesktopProxySettings;
using testing::HttpsTestServer;
using testing::ProxyServer;
using testing::RecordedRequest;

const bool kMemorySettings = testing::useMemoryProxySettings();

const std::string kBody(256 * 1024 + 5, 'k');

std::string digestOf(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finalHex();
}

InstallConfiguration configuration() {
  return InstallConfiguration(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
      std::string("https://") + build_settings::kDownloadHostProduction +
          "/kiv-office/production/stable/mac/releases/1.4.2-build-317-arm64.dmg",
      static_cast<int64_t>(kBody.size()), digestOf(kBody), "");
}

// "success", the catalog key of the failure, or what else it was.
std::string outcomeOf(const DownloadResult& result) {
  if (std::holds_alternative<fs::path>(result)) return "success";
  const std::string text = userVisibleText(std::get<std::exception_ptr>(result));
  for (const char* key : {"network", "recovery", "invalidPackage"})
    if (text == L(key)) return key;
  return "other: " + text;
}

class DownloadThroughProxyTest : public ::testing::Test {
 protected:
  DownloadThroughProxyTest() {
    EXPECT_TRUE(kMemorySettings);
    server.respond([](const RecordedRequest& request) {
      return HttpsTestServer::servingRanges(kBody, request);
    });
  }

  // One start from an empty cache, served until its completion.
  std::string download(bool trustTheServer = true) {
    PackageDownload package(configuration(), cache.path(), [this, trustTheServer] {
      auto session = server.sessionConfiguration();
      if (!trustTheServer) session.trustedCaFile.clear();
      return session;
    });
    package.discard();
    std::optional<DownloadResult> result;
    package.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
    partialLength = fs::exists(package.partialFile()) ? fs::file_size(package.partialFile()) : 0;
    return result ? outcomeOf(*result) : "no completion";
  }

  std::string serverAddress() const { return "127.0.0.1:" + std::to_string(server.port()); }

  testing::TemporaryDirectory folder;
  testing::TemporaryDirectory cache;
  HttpsTestServer server{folder.path()};
  DesktopProxySettings settings;
  uintmax_t partialLength = 0;
};

// The settings decide each request's route: through the proxy, which is asked for the
// connect-to address while TLS and the Host field stay the download host's; then, switched off
// or excepting the host, straight to the server.
TEST_F(DownloadThroughProxyTest, EachRequestFollowsTheDesktopSettingsOfItsMoment) {
  ProxyServer proxy;
  settings.useHttpsProxy("127.0.0.1", proxy.port());
  EXPECT_EQ(download(), "success");
  EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>{serverAddress()});
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].headerField("Host"), build_settings::kDownloadHostProduction);

  settings.useNone();
  EXPECT_EQ(download(), "success");
  settings.useHttpsProxy("127.0.0.1", proxy.port(), {build_settings::kDownloadHostProduction});
  EXPECT_EQ(download(), "success");
  EXPECT_EQ(server.requests().size(), 3u);
  EXPECT_EQ(proxy.tunnelRequests().size(), 1u) << "only the first went through the proxy";

  settings.useHttpsProxy("127.0.0.1", proxy.port(), {"other.example"});
  EXPECT_EQ(download(), "success");
  EXPECT_EQ(proxy.tunnelRequests().size(), 2u);
}

// TLS stays end to end: through the tunnel, a server whose certificate the session does not
// trust is refused as it is without a proxy.
TEST_F(DownloadThroughProxyTest, TheProxyChangesNoTrustDecision) {
  ProxyServer proxy;
  settings.useHttpsProxy("127.0.0.1", proxy.port());
  EXPECT_EQ(download(false), "network");
  EXPECT_EQ(partialLength, 0u);
  EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>{serverAddress()});
  EXPECT_TRUE(server.requests().empty());
}

// A proxy that refuses the tunnel, or is not there, is a network failure: nothing reaches the
// server and nothing is written.
TEST_F(DownloadThroughProxyTest, AProxyThatRefusesIsANetworkFailureThatWritesNothing) {
  ProxyServer refusing({.refuseTunnels = true});
  struct Case {
    const char* reason;
    uint16_t port;
  };
  const std::vector<Case> cases = {
      {"CONNECT answered 403", refusing.port()},
      {"nobody listens", testing::unusedLoopbackPort()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    settings.useHttpsProxy("127.0.0.1", c.port);
    EXPECT_EQ(download(), "network");
    EXPECT_EQ(partialLength, 0u);
  }
  EXPECT_EQ(refusing.tunnelRequests(), std::vector<std::string>{serverAddress()});
  EXPECT_TRUE(server.requests().empty());
}

// The environment's proxy, as the resolver of a desktop other than GNOME reads it, in a process
// of its own: the credentials in its address open a proxy that demands them; without them or
// with wrong ones the download fails as "network", and no text the process prints holds them.
TEST(DownloadThroughAuthenticatingProxyTest, CredentialsOfTheProxyAddressAreUsedAndNeverShown) {
  testing::TemporaryDirectory folder;
  testing::TemporaryDirectory cache;
  HttpsTestServer server(folder.path());
  server.respond([](const RecordedRequest& request) {
    return HttpsTestServer::servingRanges(kBody, request);
  });
  ProxyServer proxy({.userName = "alice", .password = "s3cret-Pw"});
  struct Case {
    const char* reason;
    std::string credentials;
    int exitStatus;
  };
  const std::vector<Case> cases = {
      {"no credentials", "", 1},
      {"wrong password", "alice:wr0ng-Pw@", 1},
      {"right credentials", "alice:s3cret-Pw@", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    for (const auto& entry : fs::directory_iterator(cache.path())) fs::remove_all(entry.path());
    auto result = testing::runProgram(
        {KIV_DOWNLOAD_DRIVER, "download", cache.path().string(), server.caFile().string(),
         std::to_string(server.port()), std::to_string(kBody.size()), digestOf(kBody)},
        {{"HOME", cache.path().string()},
         {"https_proxy", "http://" + c.credentials + "127.0.0.1:" + std::to_string(proxy.port())}});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    for (const char* secret : {"s3cret", "wr0ng", "alice"}) {
      EXPECT_EQ(result.standardError.find(secret), std::string::npos) << result.standardError;
      EXPECT_EQ(result.standardOutput.find(secret), std::string::npos);
    }
  }
  EXPECT_GE(proxy.tunnelRequests().size(), cases.size());
  EXPECT_EQ(server.requests().size(), 1u) << "only the right credentials open the tunnel";
}

}  // namespace
}  // namespace kiv
