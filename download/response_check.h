#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_session.h"

namespace kiv {

// What the download makes of the response to its request, before any byte of the body.
enum class ResponseVerdict {
  wholeFile,       // 200: the body is the whole file, from byte 0
  continuation,    // 206 with the one Content-Range that continues the partial file
  invalidPackage,  // another URL, a content encoding, or a Content-Length that does not fit
  recovery,        // any other status, or a 206 for other bytes
};

// Judges the response's URL, Content-Encoding, status, Content-Range and Content-Length for a
// request of installerURL with received of size bytes held (0 <= received < size). Pure.
ResponseVerdict checkResponse(const net::HttpResponse& response, std::string_view installerURL,
                              int64_t received, int64_t size);

// A signed 64-bit decimal: optional "+" or "-", then ASCII digits only, without overflow.
std::optional<int64_t> parseContentLength(std::string_view text);

}  // namespace kiv
