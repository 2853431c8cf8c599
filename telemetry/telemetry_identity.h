#pragma once
#include <filesystem>

#include "platform/json.h"

namespace kiv {

// The persistent anonymous identity of a telemetry folder: "identity.json", guarded by the
// exclusively created "identity.lock".
class TelemetryIdentity {
 public:
  static constexpr const char* kFileName = "identity.json";
  static constexpr const char* kLockName = "identity.lock";
  static constexpr unsigned kMaxFileSize = 4096;

  // Creates the identity when it is missing, else validates it; returns every key of the record.
  // Throws IdentityError, or the file and JSON errors of the platform unchanged.
  static platform::Json load(const std::filesystem::path& directory);

  // True for a random version-4 UUID in lower-case 8-4-4-4-12 form.
  static bool isClientId(const std::string& text);
};

}  // namespace kiv
