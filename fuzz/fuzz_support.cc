/*
 * Gives the fuzz targets a scratch folder private to the process, made once and removed at exit,
 * plus the file helpers they use. writeFile and readFile use POSIX calls that retry on EINTR, and
 * a failed open throws std::system_error. takeLine splits structured inputs line by line, and
 * propertyFailed is where KIV_FUZZ_CHECK ends the run.
 */
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace kiv::fuzz {

namespace fs = std::filesystem;

namespace {

void removeScratchFolder() {
  std::error_code ignored;
  // The error_code overload reports failures into ignored instead of throwing, so cleanup at exit
  // never throws.
  fs::remove_all(scratchFolder(), ignored);
}

}  // namespace

const fs::path& scratchFolder() {
  // The canonical path: several decoders refuse a folder reached through a symbolic link.
  static const fs::path folder = [] {
    // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created folder's
    // path.
    std::string pattern = (fs::temp_directory_path() / "kiv-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    return fs::canonical(pattern);
  }();
  // Registered after the path exists, so it runs before the path is destroyed.
  static const bool removedAtExit = std::atexit(removeScratchFolder) == 0;
  (void)removedAtExit;
  return folder;
}

void writeFile(const fs::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  // A short write only advances done, and the loop repeats until every byte is written.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      throw std::system_error(errno, std::generic_category(), "write " + file.string());
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

std::string readFile(const fs::path& file) {
  std::string bytes;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + file.string());
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file; a read error other than EINTR also ends the loop, keeping the bytes
    // read so far.
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string_view takeLine(std::string_view& input) {
  size_t end = input.find('\n');
  std::string_view line = input.substr(0, end);
  // For "ab\ncd" this returns "ab" and leaves "cd"; with no newline the whole input is returned
  // and input becomes empty.
  input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
  return line;
}

void propertyFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

}  // namespace kiv::fuzz
