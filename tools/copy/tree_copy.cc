/*
 * Copies a file tree in two phases. plan walks the source depth first, creating folders and
 * symbolic links at once and collecting the regular files and folders still to finish. copyTree
 * then copies the files in parallel through forEachIndex. Last it sets folder modes and times in
 * the order plan recorded them, which puts each folder after everything inside it. copyData moves
 * the bytes, trying copy_file_range first and falling back to read and write.
 */
#include "tools/copy/tree_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "tools/common/directory_listing.h"
#include "tools/common/tool_error.h"
#include "tools/common/work_pool.h"

namespace kiv::tools {

namespace fs = std::filesystem;

namespace {

void copyData(int from, int to, const fs::path& source) {
  for (;;) {
    // With null offsets, copy_file_range uses and advances both descriptors' file offsets, up to 1
    // GiB a call, until it returns 0 at end of file.
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    // These errors mean the kernel cannot copy between this pair of files; because the offsets
    // already moved past any bytes copied, the read and write loop below carries on from the same
    // point.
    if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
      throw systemError("copy", source);
    break;
  }
  // thread_local gives each pool thread its own 1 MiB buffer, reused across all the files that
  // thread copies.
  thread_local std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read", source);
    if (n == 0) return;
    // write may take fewer bytes than asked, so the loop repeats until the whole chunk is out.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw systemError("write", source);
      done += w;
    }
  }
}

// A file to copy, or a folder whose mode and times are set once its contents are in place.
struct PendingItem {
  fs::path source;
  fs::path destination;
  // The source's lstat result, which carries the mode and times to apply once the item is done.
  struct stat info;
};

// Makes folders and links at once and lists the files and folders still to finish.
void plan(const fs::path& source, const fs::path& destination, std::vector<PendingItem>& files,
          std::vector<PendingItem>& folders) {
  struct stat info {};
  // lstat, so a link in the source is seen and copied as a link, not followed.
  if (::lstat(source.c_str(), &info) != 0) throw systemError("stat", source);
  // Access time first, then modification time: the order utimensat and futimens expect.
  const timespec times[2] = {info.st_atim, info.st_mtim};

  if (S_ISDIR(info.st_mode)) {
    struct stat existing {};
    // Only a real directory is merged into; a link at the destination is not, and mkdir then fails
    // with EEXIST. A new folder starts at 0700 so its contents can be written, and its real mode
    // comes last.
    bool merge = ::lstat(destination.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode);
    if (!merge && ::mkdir(destination.c_str(), 0700) != 0) throw systemError("create", destination);
    for (const std::string& name : namesIn(source))
      plan(source / name, destination / name, files, folders);
    // The folder is pushed after its recursion, so every subfolder comes earlier in the list than
    // its parent.
    folders.push_back({source, destination, info});
    return;
  }

  // An item in the way of a file or link is replaced.
  struct stat existing {};
  // The result of unlink is not checked: if the item stays, the later symlink or exclusive open
  // fails and throws. A directory in the way is left as it is, and creating the file or link then
  // fails.
  if (::lstat(destination.c_str(), &existing) == 0 && !S_ISDIR(existing.st_mode))
    ::unlink(destination.c_str());

  if (S_ISLNK(info.st_mode)) {
    // A link's st_size is its target length; the one spare byte reveals a target that grew since
    // lstat: with st_size 10 the buffer holds 11, and a result of 11 means the target no longer
    // fits.
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    ssize_t n = ::readlink(source.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) throw systemError("read link", source);
    target.resize(static_cast<size_t>(n));
    if (::symlink(target.c_str(), destination.c_str()) != 0)
      throw systemError("create link", destination);
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself, not of what it points to.
    if (::utimensat(AT_FDCWD, destination.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      throw systemError("set times of", destination);
    return;
  }
  // Devices, FIFOs and sockets are refused.
  if (!S_ISREG(info.st_mode)) throw ToolError("unsupported item: " + source.string());
  files.push_back({source, destination, info});
}

void copyFile(const PendingItem& file) {
  const timespec times[2] = {file.info.st_atim, file.info.st_mtim};
  platform::FileDescriptor from(::open(file.source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (from.get() < 0) throw systemError("open", file.source);
  platform::FileDescriptor to(
      ::open(file.destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (to.get() < 0) throw systemError("create", file.destination);
  copyData(from.get(), to.get(), file.source);
  // Times are set after the data, since writing updates the modification time; the 07777 mask
  // keeps the permission, setuid, setgid and sticky bits.
  if (::fchmod(to.get(), file.info.st_mode & 07777) != 0 || ::futimens(to.get(), times) != 0)
    throw systemError("set attributes of", file.destination);
}

}  // namespace

void copyTree(const fs::path& source, const fs::path& destination) {
  std::vector<PendingItem> files, folders;
  plan(source, destination, files, folders);
  // Every destination folder already exists at this point, because plan made them all, so the
  // files can be copied in any order.
  forEachIndex(files.size(), [&](size_t i) { copyFile(files[i]); });
  // Contents before their folder: a folder's mode may forbid writing into it.
  for (const PendingItem& folder : folders) {
    const timespec times[2] = {folder.info.st_atim, folder.info.st_mtim};
    // Walking in list order sets children's modes before their parent's, so a parent that denies
    // writing or searching is closed only once nothing below it needs changing.
    if (::chmod(folder.destination.c_str(), folder.info.st_mode & 07777) != 0 ||
        ::utimensat(AT_FDCWD, folder.destination.c_str(), times, 0) != 0)
      throw systemError("set attributes of", folder.destination);
  }
}

}  // namespace kiv::tools
