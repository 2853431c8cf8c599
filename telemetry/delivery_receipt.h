#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace kiv {

// The service's answer to one event POST and the marker written once it is durable.
class DeliveryReceipt {
 public:
  static constexpr size_t kMaxBodySize = 2048;

  // True only for status 202 with a JSON object body of at most 2048 bytes whose "event_id" is
  // the sent id, "accepted" is true and "receipt" is "durably_received". Never throws.
  static bool isDurable(long status, const std::optional<std::string>& body,
                        std::string_view eventId);

  // The compact ".sent" marker: "schema_version" 1 and the time the receipt was processed.
  static std::string marker(const std::string& occurredAt);
};

}  // namespace kiv
