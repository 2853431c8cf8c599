/*
 * Checks EnvironmentProxy::excepts, which decides from a no_proxy list whether a host is reached
 * without the proxy.
 */
#include "net/environment_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiv::net {
namespace {

// no_proxy as curl reads it: "*", names with the names below them, addresses and networks.
TEST(EnvironmentProxyTest, ExceptionsAsCurlReadsThem) {
  struct Case {
    const char* exceptions;
    const char* host;
    bool excepted;
  };
  // Names match without regard to case, and only at a dot boundary, so badexample.com is not under
  // example.com. A leading "." or "*." and trailing dots change nothing, and blanks and empty
  // entries are skipped. Addresses and networks compare by number, and a prefix out of range, like
  // /33 for IPv4, matches nothing. localhost does not match 127.0.0.1.
  const std::vector<Case> cases = {
      {"*", "downloads.example.com", true},
      {"", "downloads.example.com", false},
      {"downloads.example.com", "DOWNLOADS.Example.com", true},
      {"example.com", "downloads.example.com", true},
      {".example.com", "downloads.example.com", true},
      {"*.example.com", "downloads.example.com", true},
      {"example.com", "badexample.com", false},
      {"downloads.example.com", "example.com", false},
      {"other.test, example.com.", "downloads.example.com.", true},
      {" other.test ,,example.com ", "downloads.example.com", true},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.0/8", "127.1.2.3", true},
      {"10.0.0.0/8", "127.1.2.3", false},
      {"127.0.0.1", "127.0.0.10", false},
      {"::1", "::1", true},
      {"[::1]", "::1", true},
      {"fd00::/8", "fd12::5", true},
      {"fd00::/8", "fe80::1", false},
      {"127.0.0.0/33", "127.0.0.1", false},
      {"127.0.0.1", "localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exceptions) + " / " + c.host);
    // The proxy address is left empty; only the exception list matters to excepts.
    EXPECT_EQ((EnvironmentProxy{"", c.exceptions}.excepts(c.host)), c.excepted);
  }
}

}  // namespace
}  // namespace kiv::net
