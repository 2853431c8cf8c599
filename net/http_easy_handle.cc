#include "net/http_easy_handle.h"

#include <new>

#include "net/http_header_text.h"

namespace kiv::net {

namespace {

void append(std::unique_ptr<curl_slist, CurlDeleter>& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::bad_alloc();
  list.release();
  list.reset(longer);
}

// The host of url as curl reads it; empty when it has none, which fails the TLS set-up.
std::string urlHost(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  char* host = nullptr;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "";
  std::string text(host);
  curl_free(host);
  return text;
}

}  // namespace

HttpEasyHandle::HttpEasyHandle(const HttpRequest& request,
                               const HttpSessionConfiguration& configuration,
                               const ProxyRoute& proxy, std::chrono::milliseconds idleTimeout)
    : easy_(curl_easy_init()) {
  CURL* easy = easy_.get();
  if (!easy) throw std::bad_alloc();
  setOption(easy, CURLOPT_URL, request.url.c_str());
  setOption(easy, CURLOPT_PROTOCOLS_STR, "https");
  setOption(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  setOption(easy, CURLOPT_FOLLOWLOCATION, 0L);
  setOption(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  setOption(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  setOption(easy, CURLOPT_NOSIGNAL, 1L);
  setOption(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  setOption(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  setOption(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  setOption(easy, CURLOPT_ERRORBUFFER, errorText_);
  // curl loads no CA file itself; the connection gets the shared store (verification stays on).
  setOption(easy, CURLOPT_CAINFO, nullptr);
  setOption(easy, CURLOPT_CAPATH, nullptr);
  peer_ = {configuration.trustedCaFile, urlHost(request.url), proxy.tlsHost};
  setOption(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  setOption(easy, CURLOPT_SSL_CTX_FUNCTION, prepareTlsContext);
  setOption(easy, CURLOPT_SSL_CTX_DATA, &peer_);
  for (const auto& entry : configuration.connectTo) append(connectTo_, entry);
  // Through a proxy, the connect-to address is what the tunnel is asked for.
  if (!configuration.connectTo.empty()) setOption(easy, CURLOPT_CONNECT_TO, connectTo_.get());
  proxy.applyTo(easy);
  setOption(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout.count()));
  setOption(easy, CURLOPT_TIMEOUT_MS,
            static_cast<long>(configuration.timeoutIntervalForResource.count()));

  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : request.headerFields) {
    hasAccept |= sameFieldName(name, "Accept");
    hasContentType |= sameFieldName(name, "Content-Type");
    // "Name;" sends a field with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    append(headers_, line);
  }
  if (!hasAccept) append(headers_, "Accept:");
  if (!hasContentType) append(headers_, "Content-Type:");
  append(headers_, "Expect:");
  setOption(easy, CURLOPT_HTTPHEADER, headers_.get());

  if (request.method == "GET" && request.body.empty()) {
    setOption(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    setOption(easy, CURLOPT_NOBODY, 1L);
  } else {
    setOption(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    setOption(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") setOption(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Sessions share nothing: no connection or TLS session outlives its transfer.
  setOption(easy, CURLOPT_FRESH_CONNECT, 1L);
  setOption(easy, CURLOPT_FORBID_REUSE, 1L);
  setOption(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // The multi handle's cached CA store would carry one session's extra CA into another's.
  setOption(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
}

std::string HttpEasyHandle::errorText(CURLcode result) const {
  return errorText_[0] ? errorText_ : curl_easy_strerror(result);
}

}  // namespace kiv::net
