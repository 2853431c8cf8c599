// The download's decision on a response: URL, Content-Encoding, status, Content-Range and
// Content-Length. Input: "received size" on the first line, the status on the second, the
// response's URL on the third, then header lines "Name: value" as the transfer splits them.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "download/response_check.h"
#include "fuzz/fuzz_support.h"
#include "net/http_header_text.h"

namespace {

constexpr std::string_view kInstallerURL =
    "https://downloads.kivoffice.example/kiv-office/production/stable/mac/releases/"
    "1.4.2-build-317-arm64.dmg";
constexpr int64_t kLargestSize = int64_t{1} << 32;

int64_t number(std::string_view& text) {
  while (text.starts_with(' ')) text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return value;
}

// Digits without a leading zero (unless "0"), as a number; nothing else.
std::optional<int64_t> canonicalDecimal(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.front() == '-')
    return std::nullopt;
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view sizes = kiv::fuzz::takeLine(input);
  int64_t received = number(sizes);
  int64_t fileSize = number(sizes);
  // A validated configuration's size, and a partial file shorter than it.
  if (fileSize < 1 || fileSize > kLargestSize) fileSize = 1 + (fileSize & (kLargestSize - 1));
  if (received < 0 || received >= fileSize) received = (received & INT64_MAX) % fileSize;

  kiv::net::HttpResponse response;
  std::string_view status = kiv::fuzz::takeLine(input);
  response.statusCode = static_cast<long>(number(status));
  response.url = std::string(kiv::fuzz::takeLine(input));
  while (!input.empty()) {
    const std::string_view line = kiv::fuzz::takeLine(input);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    response.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                       std::string(kiv::net::trimmed(line.substr(colon + 1))));
  }

  const kiv::ResponseVerdict verdict =
      kiv::checkResponse(response, kInstallerURL, received, fileSize);
  if (verdict != kiv::ResponseVerdict::wholeFile && verdict != kiv::ResponseVerdict::continuation)
    return 0;
  // An accepted response is for the configured file, unencoded, and its body is exactly the
  // bytes still missing.
  KIV_FUZZ_CHECK(response.url == kInstallerURL);
  const auto encoding = response.valueForHeaderField("Content-Encoding");
  KIV_FUZZ_CHECK(!encoding || *encoding == "identity");
  const int64_t missing =
      verdict == kiv::ResponseVerdict::wholeFile ? fileSize : fileSize - received;
  if (const auto length = response.valueForHeaderField("Content-Length")) {
    std::string_view digits = *length;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    KIV_FUZZ_CHECK(canonicalDecimal(digits) == missing);
  }
  if (verdict == kiv::ResponseVerdict::wholeFile) {
    KIV_FUZZ_CHECK(response.statusCode == 200);
    return 0;
  }
  KIV_FUZZ_CHECK(response.statusCode == 206);
  const auto range = response.valueForHeaderField("Content-Range");
  KIV_FUZZ_CHECK(range && range->starts_with("bytes "));
  std::string_view rest = std::string_view(*range).substr(6);
  const size_t dash = rest.find('-');
  const size_t slash = rest.find('/');
  KIV_FUZZ_CHECK(dash != std::string_view::npos && slash != std::string_view::npos && dash < slash);
  KIV_FUZZ_CHECK(canonicalDecimal(rest.substr(0, dash)) == received);
  KIV_FUZZ_CHECK(canonicalDecimal(rest.substr(dash + 1, slash - dash - 1)) == fileSize - 1);
  KIV_FUZZ_CHECK(canonicalDecimal(rest.substr(slash + 1)) == fileSize);
  return 0;
}
