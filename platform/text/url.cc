#include "platform/text/url.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace kiv::platform {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

// The authority of the raw URL text, between "//" and the next "/", "?" or "#".
std::string authorityOf(const std::string& url) {
  auto start = url.find("//");
  if (start == std::string::npos) return {};
  start += 2;
  auto end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

UrlParts parseUrl(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) throw std::bad_alloc();
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    throw std::invalid_argument("The URL “" + url + "” is not valid.");
  UrlParts parts;
  parts.scheme = part(handle.get(), CURLUPART_SCHEME);
  parts.user = part(handle.get(), CURLUPART_USER);
  parts.password = part(handle.get(), CURLUPART_PASSWORD);
  parts.host = part(handle.get(), CURLUPART_HOST);
  parts.port = part(handle.get(), CURLUPART_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  parts.query = part(handle.get(), CURLUPART_QUERY);
  parts.fragment = part(handle.get(), CURLUPART_FRAGMENT);
  // curl lower-cases the scheme and forgives "https:/host" or "https:///host"; the parts report
  // the scheme as written, and a host only when "://" and a non-empty authority follow it.
  if (parts.scheme) {
    std::string written = url.substr(0, url.find(':'));
    bool hasAuthority = url.compare(written.size(), 3, "://") == 0 &&
                        url.size() > written.size() + 3 &&
                        std::string("/?#").find(url[written.size() + 3]) == std::string::npos;
    parts.scheme = written;
    if (!hasAuthority) parts.host.reset();
  }
  // An empty user, query or fragment is still present in the text ("https://@h/", "?", "#").
  if (!parts.user && authorityOf(url).find('@') != std::string::npos) parts.user = "";
  if (!parts.query && url.find('?') != std::string::npos) parts.query = "";
  if (!parts.fragment && url.find('#') != std::string::npos) parts.fragment = "";
  return parts;
}

}  // namespace kiv::platform
