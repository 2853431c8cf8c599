/*
 * Accepts the downloaded package only when its size and SHA-256 match the configuration. Any
 * mismatch throws the invalidPackage failure, and file errors throw with errno. stat checks the
 * size first, so a file of the wrong size fails without being read.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/install_configuration.h"
#include "config/installer_failure.h"
#include "platform/file_descriptor.h"
#include "platform/files.h"
#include "platform/sha256.h"

namespace kiv {

void InstallConfiguration::verifyDownload(const std::filesystem::path& file) const {
  struct stat info{};
  if (::stat(file.c_str(), &info) != 0) throw platform::fileError(errno, "read", file);
  if (static_cast<int64_t>(info.st_size) != sizeBytes_)
    throw InstallerFailure::fromKey("invalidPackage");

  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw platform::fileError(errno, "opened", file);
  platform::Sha256 digest;
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      // A read interrupted by a signal is simply tried again.
      if (errno == EINTR) continue;
      throw platform::fileError(errno, "read", file);
    }
    // A read of 0 bytes is the end of the file, so the digest now covers every byte.
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(n));
  }
  if (digest.finalHex() != sha256_) throw InstallerFailure::fromKey("invalidPackage");
}

}  // namespace kiv
