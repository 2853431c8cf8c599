/*
 * Maps each IdentityError kind to a fixed message and hands it to runtime_error, so what() gives
 * the text and kind() gives the enum.
 */
#include "telemetry/identity_error.h"

namespace kiv {

namespace {

const char* descriptionOf(IdentityError::Kind kind) {
  switch (kind) {
    case IdentityError::Kind::fileReadNoPermission:
      return "The file couldn’t be opened because you don’t have permission to view it.";
    case IdentityError::Kind::fileLocking:
      return "The file couldn’t be locked.";
    case IdentityError::Kind::fileReadCorruptFile:
      return "The file couldn’t be opened because it isn’t in the correct format.";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

}  // namespace

IdentityError::IdentityError(Kind kind) : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

}  // namespace kiv
