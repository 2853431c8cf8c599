#pragma once
#include <filesystem>
#include <string>

#include "config/install_configuration.h"
#include "locale/installer_locale.h"
#include "platform/bundle.h"

// The launch steps before the window exists, each throwing the error its alert shows.
namespace kiv::launch {

// Step 1: the bundle's configuration.json, or the "invalidPackage" failure.
std::filesystem::path configurationResource(const platform::Bundle& bundle);

// Step 2: the catalog must have a non-empty "en" table holding "install".
void checkCatalog(const Catalog& catalog);

// Steps 3 to 5: read, decode and validate the configuration.
InstallConfiguration loadConfiguration(const std::filesystem::path& file);

// Step 6: the one-line JSON self-test report, without its newline.
std::string selfTestReport(const InstallConfiguration& configuration, const std::string& language,
                           const std::string& installLabel);

// "Library/Caches/<appId>.installer" under home.
std::filesystem::path cacheDirectory(const std::filesystem::path& home, const std::string& appId);

// Steps 8 to 10: create the cache directory, refuse symbolic links below the home folder (those
// above it, where only root can change them, are the system's layout), tighten it to 0700.
void prepareCacheDirectory(const std::filesystem::path& cache, const std::filesystem::path& home);

// Step 11: open and exclusively lock "installer.lock". Stores the descriptor in lock (also
// when locking fails) and throws the "busy" failure unless the lock is held.
void acquireInstanceLock(const std::filesystem::path& cache, int& lock);

}  // namespace kiv::launch
