#include <filesystem>

#include "config/install_configuration.h"
#include "config/installer_failure.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace kiv {

void InstallConfiguration::verifyDownload(const std::filesystem::path& file) const {
  // The item itself, never a link's target: only a regular file can be the package.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (error) throw platform::fileError(error.value(), "read", file);
  if (status.type() != std::filesystem::file_type::regular)
    throw InstallerFailure::fromKey("invalidPackage");
  // The size first: a truncated or overlong file is rejected without being opened.
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw platform::fileError(error.value(), "read", file);
  if (static_cast<int64_t>(size) != sizeBytes_) throw InstallerFailure::fromKey("invalidPackage");
  if (platform::sha256OfFile(file, 1 << 20) != sha256_)
    throw InstallerFailure::fromKey("invalidPackage");
}

}  // namespace kiv
