#include "checks/package_verification.h"

#include "config/installer_failure.h"
#include "platform/files/files.h"
#include "platform/files/sha256.h"

namespace kiv {

void verifyDownload(const InstallConfiguration& configuration, const std::filesystem::path& file) {
  // The item itself, never a link's target: only a regular file can be the package.
  std::error_code error;
  const auto status = std::filesystem::symlink_status(file, error);
  if (error) throw platform::fileError(error.value(), "read", file);
  if (status.type() != std::filesystem::file_type::regular)
    throw InstallerFailure::fromKey("invalidPackage");
  // The size first: a truncated or overlong file is rejected without being opened.
  const auto size = std::filesystem::file_size(file, error);
  if (error) throw platform::fileError(error.value(), "read", file);
  if (static_cast<int64_t>(size) != configuration.sizeBytes())
    throw InstallerFailure::fromKey("invalidPackage");
  if (platform::sha256OfFile(file, 1 << 20) != configuration.sha256())
    throw InstallerFailure::fromKey("invalidPackage");
}

}  // namespace kiv
