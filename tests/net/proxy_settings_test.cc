// Each request's proxy as users configure it, read in a process of its own (fetch_child, the
// installer's HTTP client with its log writer) with the real GIO resolver, through a real squid
// on loopback: the environment's variables as curl reads them, an HTTPS proxy, GNOME's settings
// written by the gsettings tool, and a PAC file run by GLib's PAC service on a session bus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "build_settings.h"
#include "net/http_session.h"
#include "tests/support/https_test_server.h"
#include "tests/support/program_result.h"
#include "tests/support/proxy_server.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/test_certificates.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::ProxyServer;
using testing::RecordedRequest;
using Environment = std::map<std::string, std::string>;

const std::string kHost = build_settings::kDownloadHostProduction;

class ProxySettingsTest : public ::testing::Test {
 protected:
  ProxySettingsTest() {
    server.respond([](const RecordedRequest&) { return testing::ScriptedResponse{.body = "ok"}; });
  }
  ~ProxySettingsTest() override { server.release(); }

  // One GET of the download host in a process of its own; more is its environment.
  testing::ProgramResult fetch(const Environment& more, const fs::path& caFile = {},
                               std::vector<std::string> wrapper = {}) {
    Environment environment = {{"HOME", home.path().string()}, {"PATH", "/usr/bin:/bin"}};
    environment.insert(more.begin(), more.end());
    wrapper.insert(wrapper.end(), {KIV_FETCH_CHILD, "https://" + kHost + "/file",
                                   (caFile.empty() ? server.caFile() : caFile).string(),
                                   server.sessionConfiguration().connectTo[0]});
    return testing::runProgram(wrapper, environment);
  }

  std::string serverAddress() const { return "127.0.0.1:" + std::to_string(server.port()); }

  testing::TemporaryDirectory folder;
  testing::TemporaryDirectory home;
  HttpsTestServer server{folder.path()};
};

// curl's reading: https_proxy (either case), else all_proxy; no_proxy excepts hosts, "*" all of
// them, and decides even where GIO's resolver would not look.
TEST_F(ProxySettingsTest, TheEnvironmentDecidesAsCurlReadsIt) {
  ProxyServer proxy;
  const std::string address = proxy.url();
  struct Case {
    const char* reason;
    Environment environment;
    bool throughProxy;
  };
  const std::vector<Case> cases = {
      {"https_proxy", {{"https_proxy", address}}, true},
      {"HTTPS_PROXY", {{"HTTPS_PROXY", address}}, true},
      {"all_proxy alone", {{"all_proxy", address}}, true},
      {"ALL_PROXY without a scheme",
       {{"ALL_PROXY", "127.0.0.1:" + std::to_string(proxy.port())}},
       true},
      {"no_proxy=*", {{"https_proxy", address}, {"no_proxy", "*"}}, false},
      {"NO_PROXY names the host's domain",
       {{"all_proxy", address},
        {"NO_PROXY", "other.example, ." + kHost.substr(kHost.find('.') + 1)}},
       false},
      {"no_proxy names other hosts",
       {{"https_proxy", address}, {"no_proxy", "other.example"}},
       true},
      {"no_proxy=* over the http_proxy GIO would use",
       {{"http_proxy", address}, {"no_proxy", "*"}},
       false},
  };
  size_t tunnels = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const size_t received = server.requests().size();
    auto result = fetch(c.environment);
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(server.requests().size(), received + 1);
    if (c.throughProxy) ++tunnels;
    EXPECT_EQ(proxy.tunnelRequests().size(), tunnels);
  }
  EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>(tunnels, serverAddress()));
}

// An HTTPS proxy's own TLS is verified for the proxy's name, against the trust store, never
// against the download host's name (its certificate does not carry it); the host's TLS inside
// the tunnel is checked as ever.
TEST_F(ProxySettingsTest, AnHttpsProxyIsVerifiedForItsOwnName) {
  testing::TestCertificates proxyCertificates({.names = "IP:127.0.0.1"});
  ProxyServer proxy({.tls = &proxyCertificates});
  const fs::path proxyCa = folder.path() / "proxy-ca.pem";
  proxyCertificates.writeCa(proxyCa);
  const fs::path both = folder.path() / "both.pem";
  std::ofstream(both, std::ios::trunc)
      << proxyCertificates.caPem() << std::ifstream(server.caFile()).rdbuf();
  const std::string byName = "https://localhost:" + std::to_string(proxy.port());
  struct Case {
    const char* reason;
    std::string address;
    fs::path caFile;
    bool tunnels;
    bool reachesServer;
  };
  const std::vector<Case> cases = {
      {"trusted proxy", proxy.url(), both, true, true},
      {"the proxy's CA not trusted", proxy.url(), server.caFile(), false, false},
      {"a name the proxy's certificate lacks", byName, both, false, false},
      {"the host not trusted inside the tunnel", proxy.url(), proxyCa, true, false},
  };
  size_t tunnels = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const size_t received = server.requests().size();
    auto result = fetch({{"https_proxy", c.address}}, c.caFile);
    EXPECT_EQ(result.exitStatus, c.reachesServer ? 0 : 1) << result.standardOutput;
    EXPECT_EQ(server.requests().size(), received + (c.reachesServer ? 1 : 0));
    if (c.tunnels) ++tunnels;
    EXPECT_EQ(proxy.tunnelRequests().size(), tunnels);
  }
}

// GNOME's settings, written by the gsettings tool into the keyfile backend and read by the
// fetching process: the proxy, then an exception for the host.
TEST_F(ProxySettingsTest, GnomeSettingsWrittenByAnotherProcessAreFollowed) {
  ProxyServer proxy;
  const Environment desktop = {{"XDG_CURRENT_DESKTOP", "GNOME"},
                               {"GSETTINGS_BACKEND", "keyfile"},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
  auto set = [&](const std::string& schema, const std::string& key, const std::string& value) {
    Environment environment = desktop;
    environment["HOME"] = home.path().string();
    auto result =
        testing::runProgram({"/usr/bin/gsettings", "set", schema, key, value}, environment);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  };
  set("org.gnome.system.proxy.https", "host", "127.0.0.1");
  set("org.gnome.system.proxy.https", "port", std::to_string(proxy.port()));
  set("org.gnome.system.proxy", "mode", "manual");
  auto result = fetch(desktop);
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>{serverAddress()});

  set("org.gnome.system.proxy", "ignore-hosts", "['" + kHost + "']");
  result = fetch(desktop);
  EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
  EXPECT_EQ(proxy.tunnelRequests().size(), 1u) << "the host is excepted";
  EXPECT_EQ(server.requests().size(), 2u);
}

// A PAC file named in GNOME's settings, run by GLib's PAC service on the session bus of the
// fetching process: the host goes through the proxy it names, and a script that answers
// DIRECT sends it straight to the server.
TEST_F(ProxySettingsTest, APacFileDecidesEachHostsRoute) {
  ProxyServer proxy;
  const fs::path pac = home.path() / "proxy.pac";
  const Environment desktop = {{"XDG_CURRENT_DESKTOP", "GNOME"},
                               {"GSETTINGS_BACKEND", "keyfile"},
                               {"XDG_CONFIG_HOME", (home.path() / ".config").string()}};
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"autoconfig-url", "file://" + pac.string()}, {"mode", "auto"}}) {
    Environment environment = desktop;
    environment["HOME"] = home.path().string();
    auto result = testing::runProgram(
        {"/usr/bin/gsettings", "set", "org.gnome.system.proxy", key, value}, environment);
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }
  struct Case {
    const char* reason;
    std::string answer;
    size_t tunnels;
  };
  const std::vector<Case> cases = {
      {"the host through the proxy", "PROXY 127.0.0.1:" + std::to_string(proxy.port()), 1},
      {"DIRECT", "DIRECT", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::writeText(pac, "function FindProxyForURL(url, host) {\n  if (host == \"" + kHost +
                                "\") return \"" + c.answer + "\";\n  return \"DIRECT\";\n}\n");
    auto result = fetch(desktop, {}, {"/usr/bin/dbus-run-session", "--"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
    EXPECT_EQ(proxy.tunnelRequests().size(), c.tunnels);
  }
  EXPECT_EQ(server.requests().size(), cases.size());
}

// Malformed proxy addresses that GLib's networking module reads from the environment and logs:
// the log says what went wrong without any piece of the password.
TEST_F(ProxySettingsTest, NoPieceOfAProxyPasswordReachesTheLog) {
  const std::vector<std::string> addresses = {
      "http://alice:Zq7#Wx9@127.0.0.1:3128", "http://alice:Zq7Wx9@127.0.0.1:99999",
      "http://alice:Zq7/Wx9@127.0.0.1:3128", "http://alice:Zq7?Wx9@127.0.0.1:3128",
      "http://alice:Zq7Wx9@127.0.0.1:31x28", "http://alice:Zq7%zzWx9@127.0.0.1:3128",
  };
  int logged = 0;
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    auto result = fetch({{"http_proxy", address}});
    const std::string output = result.standardOutput + result.standardError;
    for (const char* piece : {"Zq7", "Wx9"})
      EXPECT_EQ(output.find(piece), std::string::npos) << output;
    if (result.standardError.find("***") != std::string::npos) ++logged;
  }
  EXPECT_GE(logged, 2) << "the module logged the addresses it refused";
}

}  // namespace
}  // namespace kiv
