#pragma once
#include <chrono>
#include <filesystem>

#include "platform/text/json_fwd.h"

namespace kiv {

// The persistent anonymous identity of a telemetry folder: "identity.json", guarded by the
// exclusively created "identity.lock". A lock file that a killed process left behind (no process
// holds it and it is older than kAbandonedLockAge; a call takes milliseconds) is removed by the
// next call, so a crash does not switch telemetry off for good; any other existing lock file
// turns the call away at once and stays.
class TelemetryIdentity {
 public:
  static constexpr const char* kFileName = "identity.json";
  static constexpr const char* kLockName = "identity.lock";
  static constexpr unsigned kMaxFileSize = 4096;
  static constexpr std::chrono::seconds kAbandonedLockAge{60};

  // Creates the identity when it is missing, else validates it; returns every key of the record.
  // Throws IdentityError, or the file and JSON errors of the platform unchanged.
  static platform::Json load(const std::filesystem::path& directory);

  // True for a random version-4 UUID in lower-case 8-4-4-4-12 form.
  static bool isClientId(const std::string& text);
};

}  // namespace kiv
