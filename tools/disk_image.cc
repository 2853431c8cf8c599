/*
 * Implements a self-contained image format and the mount point that holds an image's unpacked
 * copy. createDiskImage writes magic bytes, then one record per item depth first (type, mode,
 * modification time, relative path, data size, data) and an 'E' terminator, with the SHA-256 of
 * all of it appended. attachDiskImage checks and unpacks an image into a new folder and claims it
 * with a hidden marker file beside it. detachDiskImage requires that marker before it removes the
 * folder. Both directions go through HashingStream, so writer and reader hash the same bytes.
 */
#include "tools/disk_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/openssl_owners.h"
#include "tools/tool_error.h"

namespace kiv::tools {

namespace fs = std::filesystem;

namespace {

// Magic bytes that begin every image; unpack refuses a file that starts otherwise.
constexpr char kMagic[8] = {'K', 'I', 'V', 'D', 'M', 'G', '1', '\n'};
// Length of a SHA-256 digest: the trailer unpack reads must be exactly this long.
constexpr size_t kDigestSize = 32;
// Upper bound for the path and link target lengths read from an image, so a damaged length cannot
// make unpack allocate a huge string.
constexpr uint32_t kLongestPath = 4096;
// 1 MiB: the size of the data buffers and of the stdio buffer set when attaching.
constexpr size_t kChunk = 1 << 20;

// Deleter that closes a stdio stream; createDiskImage releases its file before closing it, so the
// close result can be checked there.
struct FileCloser {
  void operator()(FILE* file) const { std::fclose(file); }
};

// Hashes every byte that passes through.
class HashingStream {
 public:
  // Members are initialized before the body runs, so context_ already holds EVP_MD_CTX_new's
  // result here; a null context or a failed init throws.
  HashingStream(FILE* file, const fs::path& path) : file_(file), path_(path) {
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw ToolError("digest failed");
  }
  // The digest covers exactly the bytes written, in order; a zero-size write skips fwrite.
  void write(const void* data, size_t size) {
    if (size != 0 && std::fwrite(data, 1, size, file_) != size) throw systemError("write", path_);
    EVP_DigestUpdate(context_.get(), data, size);
  }
  // A short read means the image ended early, which is how truncation is caught before the
  // checksum is reached.
  void read(void* data, size_t size) {
    if (size != 0 && std::fread(data, 1, size, file_) != size)
      throw ToolError("damaged image: " + path_.string());
    EVP_DigestUpdate(context_.get(), data, size);
  }
  template <typename T>
  void writeNumber(T value) {
    unsigned char bytes[sizeof(T)];
    // Little-endian, least significant byte first: a uint32_t of 0x01020304 is written as 04 03 02
    // 01.
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
    write(bytes, sizeof bytes);
  }
  template <typename T>
  T readNumber() {
    unsigned char bytes[sizeof(T)];
    read(bytes, sizeof bytes);
    T value = 0;
    // Rebuilds the value from the last byte back to the first, the inverse of writeNumber: bytes
    // 04 03 02 01 give 0x01020304.
    for (size_t i = sizeof(T); i-- > 0;) value = static_cast<T>(value << 8 | bytes[i]);
    return value;
  }
  std::string digest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    // Finalizes the digest, so it is called once, after the last byte; SHA-256 yields 32 bytes.
    EVP_DigestFinal_ex(context_.get(), digest, &size);
    return std::string(reinterpret_cast<char*>(digest), size);
  }

 private:
  FILE* file_;
  fs::path path_;
  OpenSslPtr<EVP_MD_CTX> context_{EVP_MD_CTX_new()};
};

// The mount point without "." or ".." and without a trailing separator.
fs::path mountFolder(const fs::path& mountPoint) {
  // lexically_normal removes "." and ".." but keeps a trailing separator, which leaves an empty
  // filename: "a/./b/" becomes "a/b/", and the parent_path step turns it into "a/b".
  fs::path point = mountPoint.lexically_normal();
  if (!point.has_filename()) point = point.parent_path();
  return point;
}

fs::path markerOf(const fs::path& mountPoint) {
  const fs::path point = mountFolder(mountPoint);
  // The marker is a hidden sibling of the mount point, "/x/mnt" giving "/x/.mnt.kiv-attached", so
  // removing the mount point's tree never touches it.
  return point.parent_path() / ("." + point.filename().string() + ".kiv-attached");
}

void writeEntries(HashingStream& out, const fs::path& root, const std::string& prefix,
                  std::vector<char>& buffer) {
  std::vector<fs::path> children;
  // An empty prefix stands for the root itself, whose contents become the top-level entries.
  for (const auto& entry : fs::directory_iterator(prefix.empty() ? root : root / prefix))
    children.push_back(entry.path().filename());
  // Sorting makes the order of entries, and so the digest, independent of the order in which the
  // directory is iterated.
  std::sort(children.begin(), children.end());
  for (const fs::path& name : children) {
    // Paths are stored relative to the root and joined with '/'.
    const std::string relative = prefix.empty() ? name.string() : prefix + "/" + name.string();
    const fs::path item = root / relative;
    struct stat info {};
    // lstat, so a link is recorded as a link and not followed.
    if (::lstat(item.c_str(), &info) != 0) throw systemError("stat", item);
    // Type 0 marks anything other than a folder, a regular file or a link, which is refused.
    char type = S_ISDIR(info.st_mode)   ? 'd'
                : S_ISREG(info.st_mode) ? 'f'
                : S_ISLNK(info.st_mode) ? 'l'
                                        : 0;
    if (type == 0) throw ToolError("unsupported item: " + item.string());
    out.write(&type, 1);
    // Record layout after the type byte: 4-byte mode, 8-byte seconds and 4-byte nanoseconds of the
    // modification time, 4-byte path length, the path, 8-byte data size, then the data.
    out.writeNumber<uint32_t>(info.st_mode & 07777);
    out.writeNumber<int64_t>(info.st_mtim.tv_sec);
    out.writeNumber<uint32_t>(static_cast<uint32_t>(info.st_mtim.tv_nsec));
    out.writeNumber<uint32_t>(static_cast<uint32_t>(relative.size()));
    out.write(relative.data(), relative.size());
    if (type == 'd') {
      // A folder has no data and its contents follow at once, so a folder always comes before
      // anything inside it; unpack relies on this to require that each parent already exists.
      out.writeNumber<uint64_t>(0);
      writeEntries(out, root, relative, buffer);
    } else if (type == 'l') {
      // The target is stored exactly as read, relative or absolute.
      std::string target = fs::read_symlink(item).string();
      out.writeNumber<uint64_t>(target.size());
      out.write(target.data(), target.size());
    } else {
      std::unique_ptr<FILE, FileCloser> in(std::fopen(item.c_str(), "rb"));
      if (!in) throw systemError("open", item);
      // The size comes from the earlier lstat and the file must deliver that many bytes; a file
      // that shrank reaches end of file early and throws, and bytes beyond that size are not read.
      out.writeNumber<uint64_t>(static_cast<uint64_t>(info.st_size));
      uint64_t left = static_cast<uint64_t>(info.st_size);
      while (left > 0) {
        size_t n = std::fread(buffer.data(), 1, std::min<uint64_t>(left, buffer.size()), in.get());
        if (n == 0) throw ToolError("file changed while imaging: " + item.string());
        out.write(buffer.data(), n);
        left -= n;
      }
    }
  }
}

// A relative path of plain components: no "", ".", ".." and no NUL.
bool isPlainRelative(const std::string& path) {
  // Refuses an empty path, a leading '/' and any NUL; the loop below also refuses "a//b" and
  // "a/b/" (empty components) and "a/../b".
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// A folder whose mode and time are applied only after every entry has been unpacked.
struct Unpacked {
  fs::path path;
  uint32_t mode;
  timespec time;
};

void unpack(FILE* file, const fs::path& image, const fs::path& mountPoint) {
  HashingStream in(file, image);
  char magic[sizeof kMagic];
  in.read(magic, sizeof magic);
  if (!std::equal(magic, magic + sizeof magic, kMagic)) throw ToolError("not a disk image");
  // Relative paths of folders created so far; "" stands for the mount point, since a top-level
  // name such as "a" has "" as its parent_path.
  std::set<std::string> folders = {""};
  std::vector<Unpacked> directories;
  std::vector<char> buffer(kChunk);
  for (;;) {
    char type = 0;
    in.read(&type, 1);
    // The terminator has no fields after it; every other type byte is followed by a full record.
    if (type == 'E') break;
    const uint32_t mode = in.readNumber<uint32_t>() & 07777;
    timespec time{};
    time.tv_sec = static_cast<time_t>(in.readNumber<int64_t>());
    // Taking the nanoseconds modulo 10^9 keeps them in the range utimensat and futimens accept.
    time.tv_nsec = static_cast<long>(in.readNumber<uint32_t>() % 1000000000u);
    const uint32_t pathSize = in.readNumber<uint32_t>();
    // The length is bounded before the string is allocated.
    if (pathSize > kLongestPath) throw ToolError("damaged image");
    std::string relative(pathSize, '\0');
    in.read(relative.data(), pathSize);
    const uint64_t dataSize = in.readNumber<uint64_t>();
    const std::string parent = fs::path(relative).parent_path().string();
    // An entry is accepted only if its path is plain and its parent was created as a folder from
    // this image; links never enter folders, so nothing is written through a link or outside the
    // mount point.
    if (!isPlainRelative(relative) || !folders.count(parent)) throw ToolError("damaged image");
    const fs::path item = mountPoint / relative;
    const timespec times[2] = {time, time};
    if (type == 'd') {
      // mkdir fails on an existing name, so a duplicate entry is refused; the folder starts at
      // 0700 so its contents can be written.
      if (dataSize != 0 || ::mkdir(item.c_str(), 0700) != 0) throw ToolError("damaged image");
      folders.insert(relative);
      directories.push_back({item, mode, time});
    } else if (type == 'l') {
      // A link target must be non-empty and no longer than kLongestPath.
      if (dataSize == 0 || dataSize > kLongestPath) throw ToolError("damaged image");
      std::string target(dataSize, '\0');
      in.read(target.data(), target.size());
      // An embedded NUL would cut the target short in the symlink call.
      if (target.find('\0') != std::string::npos || ::symlink(target.c_str(), item.c_str()) != 0)
        throw ToolError("damaged image");
      ::utimensat(AT_FDCWD, item.c_str(), times, AT_SYMLINK_NOFOLLOW);
    } else if (type == 'f') {
      // O_EXCL and O_NOFOLLOW refuse any name that already exists, a duplicate or a link included.
      int fd = ::open(item.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) throw ToolError("damaged image");
      // Closes the descriptor on every exit from this branch, including a throw from a short read.
      std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { ::close(*p); });
      for (uint64_t left = dataSize; left > 0;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
        // Files are written before the checksum is checked; a truncated or damaged image throws
        // later, and attachDiskImage then removes everything unpacked.
        in.read(buffer.data(), n);
        for (size_t done = 0; done < n;) {
          ssize_t w = ::write(fd, buffer.data() + done, n - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) throw systemError("write", item);
          done += static_cast<size_t>(w);
        }
        left -= n;
      }
      ::fchmod(fd, mode);
      ::futimens(fd, times);
    } else {
      throw ToolError("damaged image");
    }
  }
  // The digest of every byte up to and including the 'E' terminator.
  const std::string expected = in.digest();
  std::string trailer(kDigestSize, '\0');
  // The trailer is read straight from the file, outside the hash, and a further byte after it also
  // counts as damage.
  if (std::fread(trailer.data(), 1, trailer.size(), file) != trailer.size() ||
      trailer != expected || std::fgetc(file) != EOF)
    throw ToolError("damaged image: checksum mismatch");
  // Folders were recorded parents first, so walking in reverse sets each child's mode before its
  // parent's; a parent that loses its search permission no longer blocks reaching its children.
  for (auto it = directories.rbegin(); it != directories.rend(); ++it) {
    const timespec times[2] = {it->time, it->time};
    ::chmod(it->path.c_str(), it->mode);
    ::utimensat(AT_FDCWD, it->path.c_str(), times, 0);
  }
}

// Gives owner read, write and search back to every folder under root so that remove_all can empty
// them; the error_code overloads report errors instead of throwing, and an iteration error ends
// the loop.
void removeTree(const fs::path& root) {
  std::error_code error;
  // Folders without write permission would stop the removal; give it back first.
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    // is_directory follows links, so the is_symlink test keeps a link's target from having its
    // permissions changed.
    if (it->is_directory() && !it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
  }
  // The iterator yields only what lies under root, so root itself gets its permissions here.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(root, error);
  // error_code overloads clear the code when they succeed, so the throw reflects whether
  // remove_all itself failed.
  if (error) throw systemError("remove", root, error.value());
}

}  // namespace

void createDiskImage(const fs::path& sourceFolder, const fs::path& image) {
  // "wb" truncates any existing file at the image path.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(image.c_str(), "wb"));
  if (!file) throw systemError("create", image);
  HashingStream out(file.get(), image);
  std::vector<char> buffer(kChunk);
  out.write(kMagic, sizeof kMagic);
  // The source folder is not an entry of its own; its contents become the top-level entries.
  writeEntries(out, sourceFolder, "", buffer);
  // The terminator goes through the hashing stream, so the digest covers it.
  out.write("E", 1);
  const std::string digest = out.digest();
  // The digest is written outside the hash; fclose is called on the released pointer so a failed
  // final flush is caught and the unique_ptr does not close the file a second time.
  if (std::fwrite(digest.data(), 1, digest.size(), file.get()) != digest.size() ||
      std::fclose(file.release()) != 0)
    throw systemError("write", image);
}

void attachDiskImage(const fs::path& image, const fs::path& mountPoint) {
  std::unique_ptr<FILE, FileCloser> file(std::fopen(image.c_str(), "rb"));
  if (!file) throw systemError("open", image);
  // A buffer the size of kChunk lets stdio read the image in 1 MiB pieces.
  std::setvbuf(file.get(), nullptr, _IOFBF, kChunk);
  const fs::path marker = markerOf(mountPoint);
  // O_EXCL makes creating the marker the claim on the mount point: a second attach at the same
  // place fails here.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("attach at", mountPoint);
  ::close(fd);
  // mkdir fails if the mount point already exists; the marker is removed so the failed attach
  // leaves nothing behind, and errno is saved before unlink can change it.
  if (::mkdir(mountPoint.c_str(), 0700) != 0) {
    int error = errno;
    ::unlink(marker.c_str());
    throw systemError("create mount point", mountPoint, error);
  }
  try {
    // The mount point is made read-only, 0555, only after the whole image has unpacked and checked
    // out.
    unpack(file.get(), image, mountPoint);
    ::chmod(mountPoint.c_str(), 0555);
  } catch (...) {
    // Cleanup errors are swallowed so that the original exception is the one rethrown.
    try {
      removeTree(mountPoint);
    } catch (...) {
    }
    ::unlink(marker.c_str());
    throw;
  }
}

void detachDiskImage(const fs::path& mountPoint) {
  // Computed the same way as in attach, so the same mount point maps to the same marker.
  const fs::path marker = markerOf(mountPoint);
  struct stat info {};
  // lstat, so the marker must itself be a regular file and not a link to one.
  if (::lstat(marker.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw ToolError("no image attached at " + mountPoint.string());
  // The folder attach made, never what a link put in its place points to.
  const fs::path point = mountFolder(mountPoint);
  // lstat, so a link standing in the folder's place is refused rather than followed.
  if (::lstat(point.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ToolError("mount point is not a folder: " + mountPoint.string());
  // The marker is removed only after the tree is gone, so if removal throws the mount point stays
  // marked and detach can be tried again.
  removeTree(point);
  ::unlink(marker.c_str());
}

}  // namespace kiv::tools
