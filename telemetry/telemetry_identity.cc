/*
 * Loads or creates a folder's identity record. load creates the folder and refuses one reached
 * through symbolic links below home. It then holds an exclusive lock file while it either writes a
 * fresh record with a new lower-case client id or reads and strictly checks the existing one.
 * Check failures, a read refused at its final link and lock failures become IdentityError. JSON
 * parse errors and other platform errors pass through unchanged.
 */
#include "telemetry/telemetry_identity.h"

#include <optional>
#include <regex>
#include <string>

#include "platform/files/bounded_read.h"
#include "platform/files/files.h"
#include "platform/files/lock_file.h"
#include "platform/files/paths.h"
#include "platform/text/json.h"
#include "platform/text/uuid.h"
#include "telemetry/identity_error.h"

namespace kiv {

namespace fs = std::filesystem;
using platform::Json;

namespace {

const std::regex& clientIdPattern() {
  static const std::regex pattern(
      "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  return pattern;
}

void requireValid(bool condition) {
  if (!condition) throw IdentityError(IdentityError::Kind::fileReadCorruptFile);
}

Json createIdentity(const fs::path& file) {
  Json record = {{"schema_version", 1}, {"analytics_client_id", platform::randomLowercaseUuid()}};
  platform::writeFileAtomically(file, platform::serializeCompact(record), 0600);
  platform::setPermissions(file, 0600);
  return record;
}

bool isAttributionId(const Json& value) {
  // Two runs of decimal digits joined by one dot, such as "123.456".
  static const std::regex pattern("^[0-9]+\\.[0-9]+$");
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  // Length is checked first, so a 40-character string fails before any matching.
  return text.size() <= 36 && std::regex_search(text, pattern);
}

Json readIdentity(const fs::path& file) {
  std::string text;
  try {
    text = platform::readRegularFile(file, TelemetryIdentity::kMaxFileSize,
                                     platform::FinalLink::refuse);
  } catch (const std::system_error& error) {
    // A refused item counts as a corrupt file; every other system error is rethrown unchanged.
    requireValid(!platform::isRefusedItem(error));
    throw;
  }
  // This parse throws, so malformed text leaves as the JSON library's own exception, not as
  // IdentityError.
  Json record = Json::parse(text);
  requireValid(record.is_object());
  auto version = record.find("schema_version");
  // Any numeric value equal to 1 passes; a string "1" does not.
  requireValid(version != record.end() && version->is_number() && *version == 1);
  auto clientId = record.find("analytics_client_id");
  requireValid(clientId != record.end() && clientId->is_string() &&
               TelemetryIdentity::isClientId(clientId->get<std::string>()));
  // Any key outside the three allowed names rejects the whole file.
  for (const auto& [key, value] : record.items())
    requireValid(key == "schema_version" || key == "analytics_client_id" ||
                 key == "attribution_cid");
  if (auto attribution = record.find("attribution_cid"); attribution != record.end())
    requireValid(isAttributionId(*attribution));
  return record;
}

}  // namespace

bool TelemetryIdentity::isClientId(const std::string& text) {
  return std::regex_search(text, clientIdPattern());
}

Json TelemetryIdentity::load(const fs::path& directory) {
  platform::createDirectory(directory, 0700, true);
  if (!platform::isFreeOfSymlinksBelow(directory, platform::homeDirectory()))
    throw IdentityError(IdentityError::Kind::fileReadNoPermission);
  // Only a system_error from creating the lock becomes fileLocking. The lock is kept in a local,
  // so it stays in scope until load returns.
  auto lock = [&] {
    try {
      return platform::LockFile::create(directory / kLockName, 0600, kAbandonedLockAge);
    } catch (const std::system_error&) {
      throw IdentityError(IdentityError::Kind::fileLocking);
    }
  }();
  fs::path file = directory / kFileName;
  // The existence test follows links: a dangling link counts as missing and is replaced.
  std::error_code error;
  // An error during the test also counts as missing, and the file is then created anew.
  if (!fs::exists(file, error)) return createIdentity(file);
  return readIdentity(file);
}

}  // namespace kiv
