#pragma once
#include <filesystem>

#include "config/install_configuration.h"

namespace kiv {

// Throws the "invalidPackage" InstallerFailure unless the file is a regular file (not a link)
// exactly sizeBytes long with the configuration's SHA-256 digest; the platform's error when it
// cannot be read.
void verifyDownload(const InstallConfiguration& configuration, const std::filesystem::path& file);

}  // namespace kiv
