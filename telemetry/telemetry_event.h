#pragma once
#include <string>
#include <string_view>

#include "config/install_configuration.h"
#include "platform/text/json_fwd.h"

namespace kiv {

// The six installer events and the JSON record sent for each.
class TelemetryEvent {
 public:
  // True for exactly the six event names, compared case-sensitively.
  static bool isKnownName(std::string_view name);

  // The event record of a known name: sixteen keys, plus "attribution_cid" when the identity
  // holds one.
  static platform::Json record(std::string_view name, const InstallConfiguration& configuration,
                               const platform::Json& identity, const std::string& eventId,
                               const std::string& occurredAt);
};

}  // namespace kiv
