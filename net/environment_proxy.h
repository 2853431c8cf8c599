#pragma once
// Internal to the HTTP session: the proxy that the process's environment names for https URLs,
// read as curl reads it. Set for the process on purpose, it comes before the desktop's settings.
#include <string>
#include <string_view>

namespace kiv::net {

struct EnvironmentProxy {
  // The proxy of https URLs: the first of https_proxy, HTTPS_PROXY, all_proxy and ALL_PROXY that
  // is set and not empty; a missing scheme means "http://".
  std::string address;
  // no_proxy (else NO_PROXY): the hosts reached directly, separated by commas: "*" for every
  // host, names ("example.com" and ".example.com" take the name and every name below it), and
  // addresses or networks ("127.0.0.1", "::1", "10.0.0.0/8").
  std::string exceptions;

  // Read now from the process's environment.
  static EnvironmentProxy ofProcess();

  // The host (a name, or an address without brackets) is reached without the proxy.
  bool excepts(std::string_view host) const;
  // The environment decides this host's route: it excepts the host or names a proxy.
  bool decides(std::string_view host) const { return !address.empty() || excepts(host); }
  // The proxy address with its scheme.
  std::string proxyUrl() const;
};

}  // namespace kiv::net
