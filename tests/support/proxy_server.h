#pragma once
// A real HTTP proxy (tinyproxy) on 127.0.0.1 and a free port, for tests.
//
//   ProxyServer proxy(folder.path(), {.userName = "alice", .password = "s3cret"});
//   ... a transfer through proxy.url() ...
//   EXPECT_EQ(proxy.tunnelRequests(), std::vector<std::string>{"127.0.0.1:PORT"});
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace kiv::testing {

// A loopback port nobody listens on at the moment of asking.
uint16_t unusedLoopbackPort();

struct ProxyOptions {
  // Basic authentication the proxy demands (407 without it) when userName is not empty.
  std::string userName;
  std::string password;
  // The proxy opens tunnels only to port 443 and refuses (403) every other CONNECT.
  bool refuseTunnels = false;
};

class ProxyServer {
 public:
  // Starts the proxy and waits until it accepts connections; throws when it does not.
  ProxyServer(const std::filesystem::path& folder, ProxyOptions options = {});

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", without credentials.
  std::string url() const;
  // The targets of the CONNECT requests received so far ("127.0.0.1:44321"), in order.
  std::vector<std::string> tunnelRequests() const;

 private:
  std::filesystem::path log_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kiv::testing
