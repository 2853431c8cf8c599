#pragma once
// Internal to the HTTP session: the curl handle of one request.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>

#include "net/http_curl_handles.h"
#include "net/http_session.h"
#include "net/http_trust_store.h"
#include "net/proxy_route.h"

namespace kiv::net {

// A curl handle set up for the request: https only, verification on, the session's trust,
// connect-to entries and time-outs, the route's proxy, the header fields exactly as given.
// It owns what curl points to (header lists, TLS peer, error text), so it never moves.
class HttpEasyHandle {
 public:
  // Throws std::bad_alloc when curl runs out of memory.
  HttpEasyHandle(const HttpRequest& request, const HttpSessionConfiguration& configuration,
                 const ProxyRoute& proxy, std::chrono::milliseconds idleTimeout);
  HttpEasyHandle(const HttpEasyHandle&) = delete;
  HttpEasyHandle& operator=(const HttpEasyHandle&) = delete;

  CURL* get() const { return easy_.get(); }
  // curl's own text for the transfer's failure, or its generic text for result.
  std::string errorText(CURLcode result) const;

 private:
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<curl_slist, CurlDeleter> headers_;
  std::unique_ptr<curl_slist, CurlDeleter> connectTo_;
  TlsPeer peer_;  // read by the TLS context hook during the transfer
  char errorText_[CURL_ERROR_SIZE] = {};
};

}  // namespace kiv::net
