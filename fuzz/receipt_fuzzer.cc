// The telemetry service's answer to an event: is it a durable receipt for that event?
// Input: the status on the first line, the sent event id on the second, then the body; an input
// of two lines without a newline after the second has no body.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "telemetry/delivery_receipt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view statusLine = kiv::fuzz::takeLine(input);
  long status = 0;
  std::from_chars(statusLine.data(), statusLine.data() + statusLine.size(), status);
  const bool hasBody = input.find('\n') != std::string_view::npos;
  const std::string eventId(kiv::fuzz::takeLine(input));
  std::optional<std::string> body;
  if (hasBody) body.emplace(input);

  if (kiv::DeliveryReceipt::isDurable(status, body, eventId)) {
    KIV_FUZZ_CHECK(status == 202 && body && body->size() <= kiv::DeliveryReceipt::kMaxBodySize);
    KIV_FUZZ_CHECK(body->find("durably_received") != std::string::npos ||
                   body->find("\\u") != std::string::npos);
  }
  return 0;
}
