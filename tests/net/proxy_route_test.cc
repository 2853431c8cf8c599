#include "net/proxy_route.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::net {
namespace {

// The resolver's answer becomes the first route curl can take; credentials leave the address.
TEST(ProxyRouteTest, TheFirstUsableEntryOfTheAnswerWithItsCredentialsApart) {
  struct Case {
    const char* reason;
    std::vector<std::string> answer;
    std::optional<ProxyRoute> expected;
  };
  const std::vector<Case> cases = {
      {"direct", {"direct://"}, ProxyRoute{}},
      {"HTTP proxy", {"http://127.0.0.1:3128"}, ProxyRoute{"http://127.0.0.1:3128", "", ""}},
      {"percent-encoded credentials",
       {"http://us%20er:p%40ss%3Aw@proxy.example:8080"},
       ProxyRoute{"http://proxy.example:8080", "us er", "p@ss:w"}},
      {"any SOCKS",
       {"socks://proxy.example:1080"},
       ProxyRoute{"socks5h://proxy.example:1080", "", ""}},
      {"SOCKS 4",
       {"socks4://proxy.example:1080"},
       ProxyRoute{"socks4://proxy.example:1080", "", ""}},
      {"IPv6 address", {"http://[::1]:3128"}, ProxyRoute{"http://[::1]:3128", "", ""}},
      {"unknown scheme skipped", {"ftp://proxy.example:21", "direct://"}, ProxyRoute{}},
      {"nothing usable", {"ftp://proxy.example:21", "nonsense"}, std::nullopt},
      {"empty answer", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    const auto route = ProxyRoute::fromResolverAnswer(c.answer);
    ASSERT_EQ(route.has_value(), c.expected.has_value());
    if (!route) continue;
    EXPECT_EQ(route->proxy, c.expected->proxy);
    EXPECT_EQ(route->userName, c.expected->userName);
    EXPECT_EQ(route->password, c.expected->password);
  }
}

}  // namespace
}  // namespace kiv::net
