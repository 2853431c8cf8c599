/*
 * Decides from the response head alone whether a transfer may write its body. checkResponse
 * compares the final URL, any encoding other than identity, the status with its Content-Range, and
 * any Content-Length against what the partial file still lacks. parseContentLength reads
 * Content-Length strictly as a signed 64-bit decimal.
 */
#include "download/response_check.h"

#include <charconv>
#include <string>

namespace kiv {

std::optional<int64_t> parseContentLength(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // Only digits may follow the one optional sign, so "+-5", " 5" and a bare sign all give nullopt.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // A negative value may reach 2^63, which 0 - magnitude turns into the int64 minimum:
  // "-9223372036854775808" parses, but "9223372036854775808" does not.
  const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (magnitude > limit) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

ResponseVerdict checkResponse(const net::HttpResponse& response, std::string_view installerURL,
                              int64_t received, int64_t size) {
  if (response.url != installerURL) return ResponseVerdict::invalidPackage;
  if (auto encoding = response.valueForHeaderField("Content-Encoding");
      encoding && *encoding != "identity")
    return ResponseVerdict::invalidPackage;
  // A 200 carries the whole file.
  const bool wholeFile = response.statusCode == 200;
  // With 100 of 1000 bytes held, a 206 must carry exactly "bytes 100-999/1000" and any
  // Content-Length must be 900, while a 200 needs 1000.
  if (response.statusCode == 206) {
    const std::string expected = "bytes " + std::to_string(received) + "-" +
                                 std::to_string(size - 1) + "/" + std::to_string(size);
    if (response.valueForHeaderField("Content-Range") != expected) return ResponseVerdict::recovery;
  } else if (!wholeFile) {
    return ResponseVerdict::recovery;
  }
  const int64_t missing = wholeFile ? size : size - received;
  // A missing Content-Length is accepted, but one that fails to parse counts as invalidPackage,
  // just like a wrong one.
  if (auto length = response.valueForHeaderField("Content-Length")) {
    auto value = parseContentLength(*length);
    if (!value || *value != missing) return ResponseVerdict::invalidPackage;
  }
  return wholeFile ? ResponseVerdict::wholeFile : ResponseVerdict::continuation;
}

}  // namespace kiv
