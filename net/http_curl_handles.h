#pragma once
// Owners of libcurl handles, and the one way options are set on them.
#include <curl/curl.h>

#include <new>
#include <stdexcept>

namespace kiv::net {

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// curl refused an option: the request cannot be made as asked, so the transfer fails.
class CurlOptionRefused : public std::runtime_error {
 public:
  explicit CurlOptionRefused(CURLcode code)
      : std::runtime_error(curl_easy_strerror(code)), code_(code) {}
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

// Sets one option; throws std::bad_alloc when curl ran out of memory, CurlOptionRefused for any
// other refusal.
template <typename Value>
void setOption(CURL* easy, CURLoption option, Value value) {
  const CURLcode result = curl_easy_setopt(easy, option, value);
  if (result == CURLE_OUT_OF_MEMORY) throw std::bad_alloc();
  if (result != CURLE_OK) throw CurlOptionRefused(result);
}

}  // namespace kiv::net
