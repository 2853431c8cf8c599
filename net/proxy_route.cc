#include "net/proxy_route.h"

#include <glib.h>

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "net/http_curl_handles.h"

namespace kiv::net {

namespace {

struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// GLib's scheme names and curl's; "socks" means "whichever SOCKS the server speaks", and
// SOCKS 5 with the name resolved by the proxy is the one that needs no local DNS answer.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSchemes = {{
    {"http", "http"},
    {"https", "https"},
    {"socks", "socks5h"},
    {"socks5", "socks5h"},
    {"socks4a", "socks4a"},
    {"socks4", "socks4"},
    {"socks5h", "socks5h"},
}};

std::optional<ProxyRoute> routeOf(const std::string& entry) {
  if (entry == "direct://") return ProxyRoute{};
  GError* error = nullptr;
  std::unique_ptr<GUri, UriDeleter> uri(
      g_uri_parse(entry.c_str(), G_URI_FLAGS_HAS_PASSWORD, &error));
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if (!scheme || !host || !*host) return std::nullopt;
  for (const auto& [glibName, curlName] : kSchemes) {
    if (g_ascii_strcasecmp(scheme, std::string(glibName).c_str()) != 0) continue;
    ProxyRoute route;
    const std::string hostText(host);
    route.proxy = std::string(curlName) + "://" +
                  (hostText.find(':') != std::string::npos ? "[" + hostText + "]" : hostText);
    if (int port = g_uri_get_port(uri.get()); port > 0) route.proxy += ":" + std::to_string(port);
    if (const char* user = g_uri_get_user(uri.get())) route.userName = user;
    if (const char* password = g_uri_get_password(uri.get())) route.password = password;
    if (curlName == "https") route.tlsHost = hostText;
    return route;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ProxyRoute> ProxyRoute::fromResolverAnswer(const std::vector<std::string>& answer) {
  for (const auto& entry : answer)
    if (auto route = routeOf(entry)) return route;
  return std::nullopt;
}

void ProxyRoute::applyTo(CURL* easy) const {
  setOption(easy, CURLOPT_PROXY, proxy.c_str());
  // The resolver has already applied the exceptions; curl must not apply NO_PROXY again.
  setOption(easy, CURLOPT_NOPROXY, "");
  if (proxy.empty()) return;
  if (!userName.empty() || !password.empty()) {
    setOption(easy, CURLOPT_PROXYUSERNAME, userName.c_str());
    setOption(easy, CURLOPT_PROXYPASSWORD, password.c_str());
    setOption(easy, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
  }
  // An https URL always goes through a CONNECT tunnel: TLS and its checks stay end to end.
  setOption(easy, CURLOPT_HTTPPROXYTUNNEL, 1L);
  if (tlsHost.empty()) return;
  setOption(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  setOption(easy, CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // As for the host: curl loads no CA file itself, the TLS context hook gives the shared store.
  setOption(easy, CURLOPT_PROXY_CAINFO, nullptr);
  setOption(easy, CURLOPT_PROXY_CAPATH, nullptr);
}

}  // namespace kiv::net
