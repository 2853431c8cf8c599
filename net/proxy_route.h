#pragma once
// Internal to the HTTP session: the proxy one transfer goes through, as curl takes it.
#include <curl/curl.h>

#include <optional>
#include <string>
#include <vector>

namespace kiv::net {

struct ProxyRoute {
  // curl's proxy URL without credentials ("http://host:port", "socks5h://host:port"); empty for
  // a direct connection.
  std::string proxy;
  // Percent-decoded credentials of the proxy, kept apart so no URL or error text carries them.
  std::string userName;
  std::string password;
  // The name an HTTPS proxy's certificate must carry; empty for any other route.
  std::string tlsHost;

  // The first entry of a proxy resolver's answer ("direct://", "http://user:pw@host:port",
  // "socks://host:port", ...) that curl can use; none when no entry is usable.
  static std::optional<ProxyRoute> fromResolverAnswer(const std::vector<std::string>& answer);

  // Sets the route on the handle, replacing curl's own reading of the proxy variables. An HTTPS
  // proxy's TLS is verified as strictly as the host's, against the same trust store (the TLS
  // context hook gives it), never with the host's name.
  void applyTo(CURL* easy) const;
};

}  // namespace kiv::net
