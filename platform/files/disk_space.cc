/*
 * Measures the free space on a file system and estimates the space a copied tree takes, rounding
 * each file up to whole allocation units.
 */
#include "platform/files/disk_space.h"

#include <fts.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>

#include "platform/files/files.h"

namespace kiv::platform {

namespace fs = std::filesystem;

namespace {

struct FtsCloser {
  void operator()(FTS* fts) const { ::fts_close(fts); }
};

uint64_t roundedUp(uint64_t size, uint64_t unit) {
  // A zero unit leaves the size as it is. Otherwise 5000 bytes in 4096-byte units rounds up to
  // 8192, and an empty file stays at 0.
  return unit == 0 ? size : (size + unit - 1) / unit * unit;
}

}  // namespace

FileSystemSpace fileSystemSpace(const fs::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) throw fileError(errno, "read", path);
  // f_frsize is the unit that f_bavail counts in; f_bsize stands in when it is 0.
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return {.available = static_cast<uint64_t>(info.f_bavail) * unit, .blockSize = unit};
}

uint64_t treeSize(const fs::path& root, uint64_t blockSize) {
  std::string rootText = root.string();
  char* const roots[] = {rootText.data(), nullptr};
  // FTS_PHYSICAL visits links without following them, and FTS_NOCHDIR keeps the working directory
  // unchanged.
  std::unique_ptr<FTS, FtsCloser> fts(::fts_open(roots, FTS_PHYSICAL | FTS_NOCHDIR, nullptr));
  if (!fts) throw fileError(errno, "read", root);
  uint64_t total = 0;
  errno = 0;
  while (FTSENT* entry = ::fts_read(fts.get())) {
    switch (entry->fts_info) {
      case FTS_DNR:
      case FTS_ERR:
      case FTS_NS:
        throw fileError(entry->fts_errno, "read", entry->fts_path);
      case FTS_DP:  // a folder left after its contents; counted when entered
        break;
      case FTS_F:
        total += roundedUp(static_cast<uint64_t>(entry->fts_statp->st_size), blockSize);
        break;
      default:  // folders, links and other items take one unit
        total += blockSize;
        break;
    }
    // Cleared on each pass, so that when fts_read returns null after the loop, errno is set only
    // if there was an error.
    errno = 0;
  }
  if (errno != 0) throw fileError(errno, "read", root);
  return total;
}

}  // namespace kiv::platform
