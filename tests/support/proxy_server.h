#pragma once
// A real proxy (squid) on loopback and a free port, for tests: plain HTTP, or with TLS in front.
//
//   ProxyServer proxy({.userName = "alice", .password = "s3cret"});
//   ... a transfer through proxy.url() ...
//   EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>{"127.0.0.1:PORT"});
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kiv::testing {

class TestCertificates;

// A loopback port nobody listens on at the moment of asking.
uint16_t unusedLoopbackPort();

struct ProxyOptions {
  // Basic authentication the proxy demands (407 without it) when userName is not empty.
  std::string userName;
  std::string password;
  // The proxy opens tunnels only to port 443 and refuses (403) every other CONNECT.
  bool refuseTunnels = false;
  // TLS in front: the proxy speaks HTTPS with the server certificate of these (kept alive by the
  // caller while the proxy starts).
  const TestCertificates* tls = nullptr;
  // The loopback address it listens on.
  std::string address = "127.0.0.1";
};

class ProxyServer {
 public:
  // Starts the proxy and waits until it accepts connections; throws when it does not.
  explicit ProxyServer(ProxyOptions options = {});
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  uint16_t port() const { return port_; }
  // "http://ADDRESS:PORT" or "https://ADDRESS:PORT", without credentials.
  std::string url() const;
  // The targets of the CONNECT requests that have ended so far ("127.0.0.1:44321"), in order;
  // waits until the proxy's log stops growing, since a tunnel is logged once it has closed.
  std::vector<std::string> tunnelRequests() const;

 private:
  std::string serviceName() const;

  ProxyOptions options_;
  std::filesystem::path folder_;  // the proxy's own, readable by the user it runs as
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kiv::testing
