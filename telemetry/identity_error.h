#pragma once
#include <stdexcept>

namespace kiv {

// A failure that the telemetry identity raises itself, named after the platform's file errors.
class IdentityError : public std::runtime_error {
 public:
  enum class Kind {
    fileReadNoPermission,  // the telemetry folder is reached through a symbolic link
    fileLocking,           // "identity.lock" could not be created
    fileReadCorruptFile,   // "identity.json" exists but is not acceptable
  };

  explicit IdentityError(Kind kind);
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

}  // namespace kiv
