/*
 * Checks event names against a fixed list of six and turns a name into its JSON record. Component,
 * action and state come from the name's prefix and suffix. The client id and the optional
 * attribution come from the identity.
 */
#include "telemetry/telemetry_event.h"

#include <algorithm>
#include <array>

#include "platform/text/json.h"

namespace kiv {

using platform::Json;

namespace {

constexpr std::array<std::string_view, 6> kNames = {
    "kiv_downloader_open", "kiv_download_completed", "kiv_download_failed",
    "kiv_install_started", "kiv_install_completed",  "kiv_install_failed",
};

}  // namespace

bool TelemetryEvent::isKnownName(std::string_view name) {
  return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

Json TelemetryEvent::record(std::string_view name, const InstallConfiguration& configuration,
                            const Json& identity, const std::string& eventId,
                            const std::string& occurredAt) {
  // Worked examples: kiv_download_failed gives downloader, download, failed; kiv_install_started
  // gives installer, install, started; kiv_downloader_open gives downloader, open, success.
  bool install = name.starts_with("kiv_install_");
  std::string component = install ? "installer" : "downloader";
  std::string action = install ? "install" : name == "kiv_downloader_open" ? "open" : "download";
  std::string state = name.ends_with("_failed")    ? "failed"
                      : name.ends_with("_started") ? "started"
                                                   : "success";
  Json event = {
      {"schema_version", 1},
      {"product_id", "kiv-office"},
      {"environment", configuration.environment()},
      {"component", component},
      {"client_id", identity.at("analytics_client_id")},
      {"event_id", eventId},
      {"occurred_at", occurredAt},
      {"event_name", std::string(name)},
      {"os", "macos"},
      {"arch", configuration.arch()},
      {"version", configuration.productVersion()},
      {"build_number", configuration.buildNumber()},
      {"collection_enabled", true},
      {"action", action},
      {"page", component},
      {"state", state},
  };
  // The key is added only when present, so an identity without it yields exactly sixteen keys.
  if (auto attribution = identity.find("attribution_cid"); attribution != identity.end())
    event["attribution_cid"] = *attribution;
  return event;
}

}  // namespace kiv
