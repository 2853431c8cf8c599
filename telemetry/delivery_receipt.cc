/*
 * Stateless helpers that judge the service's answer to an event POST and build the JSON marker
 * stored once that answer is durable.
 */
#include "telemetry/delivery_receipt.h"

#include "platform/text/json.h"

namespace kiv {

using platform::Json;

bool DeliveryReceipt::isDurable(long status, const std::optional<std::string>& body,
                                std::string_view eventId) {
  // An oversized body is refused before any parse, so a 2049-byte body returns false at once.
  if (status != 202 || !body || body->size() > kMaxBodySize) return false;
  // This parse does not throw: malformed text gives a discarded value instead of an exception.
  Json answer = Json::parse(*body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return false;
  auto id = answer.find("event_id");
  auto accepted = answer.find("accepted");
  auto receipt = answer.find("receipt");
  // Each key must be present with the exact type; for example, "accepted": "true" given as a
  // string fails is_boolean.
  return id != answer.end() && id->is_string() && id->get_ref<const std::string&>() == eventId &&
         accepted != answer.end() && accepted->is_boolean() && accepted->get<bool>() &&
         receipt != answer.end() && receipt->is_string() &&
         receipt->get_ref<const std::string&>() == "durably_received";
}

std::string DeliveryReceipt::marker(const std::string& occurredAt) {
  return platform::serializeCompact({{"schema_version", 1}, {"occurred_at", occurredAt}});
}

}  // namespace kiv
