/*
 * Each launch step checks one thing and, on failure, throws an InstallerFailure built from a
 * locale key ("invalidPackage", "invalidPath" or "busy"), so the caller can catch every step in
 * one place and show its alert. The configuration path from configurationResource feeds
 * loadConfiguration. The path from cacheDirectory goes first to prepareCacheDirectory and then to
 * acquireInstanceLock, whose lock file lives inside that directory.
 */
#include "app/launch_steps.h"

#include "config/installer_failure.h"
#include "platform/files/files.h"
#include "platform/files/instance_lock.h"
#include "platform/files/paths.h"
#include "platform/text/json.h"

namespace kiv::launch {

namespace fs = std::filesystem;

fs::path configurationResource(const platform::Bundle& bundle) {
  auto file = bundle.resource("configuration", "json");
  if (!file) throw InstallerFailure::fromKey("invalidPackage");
  return *file;
}

void checkCatalog(const Catalog& catalog) {
  auto english = catalog.find("en");
  // A missing "en" table, an empty one, and one without the "install" key are all treated as a
  // broken package.
  if (english == catalog.end() || english->second.empty() || !english->second.contains("install"))
    throw InstallerFailure::fromKey("invalidPackage");
}

InstallConfiguration loadConfiguration(const fs::path& file) {
  std::string bytes = platform::readFile(file);
  InstallConfiguration configuration = InstallConfiguration::decode(bytes);
  // Validation happens before the value is returned, so no caller ever holds a configuration that
  // decoded but is invalid.
  configuration.validate();
  return configuration;
}

std::string selfTestReport(const InstallConfiguration& configuration, const std::string& language,
                           const std::string& installLabel) {
  // The download token is left out of the report; only whether it is non-empty appears. "preview"
  // is always false here.
  platform::Json report = {
      {"environment", configuration.environment()},
      {"appId", configuration.appId()},
      {"arch", configuration.arch()},
      {"productVersion", configuration.productVersion()},
      {"buildNumber", configuration.buildNumber()},
      {"credentialPresent", !configuration.downloadToken().empty()},
      {"preview", false},
      {"language", language},
      {"installLabel", installLabel},
  };
  return platform::serializeCompact(report);
}

fs::path cacheDirectory(const fs::path& home, const std::string& appId) {
  // For home /Users/u and appId "a.b", the result is /Users/u/Library/Caches/a.b.installer.
  return home / ("Library/Caches/" + appId + ".installer");
}

void prepareCacheDirectory(const fs::path& cache, const fs::path& home) {
  platform::createDirectory(cache, 0700, true);
  // The link check walks the directory just created. The mode is set only after that check passes,
  // so it is never applied through a link.
  if (!platform::isFreeOfSymlinksBelow(cache, home)) throw InstallerFailure::fromKey("invalidPath");
  platform::setPermissions(cache, 0700);
}

void acquireInstanceLock(const fs::path& cache, int& lock) {
  // The descriptor is written to lock even when locking fails, and the caller keeps it open for
  // the life of the process.
  if (!platform::lockExclusivelyUntilExit(cache / "installer.lock", lock))
    throw InstallerFailure::fromKey("busy");
}

}  // namespace kiv::launch
