/*
 * Reads the first bytes of an executable and names its processor architectures. The leading bytes
 * pick ELF, fat Mach-O or thin Mach-O in either byte order. Small helpers read big- or
 * little-endian fields and map the numeric machine codes to names. An unknown code still yields a
 * name built from its number, so only a short, unreadable or unrecognised header, or a damaged fat
 * count, throws.
 */
#include "tools/architectures/executable_architectures.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/files/file_descriptor.h"
#include "tools/common/regular_file.h"
#include "tools/common/tool_error.h"

namespace kiv::tools {

namespace {

// Reads four bytes at offset as one value, taking them last to first when little-endian: bytes 01
// 02 03 04 give 0x01020304 big-endian and 0x04030201 little-endian. The caller must make sure
// offset + 4 fits in bytes.
uint32_t read32(const std::string& bytes, size_t offset, bool bigEndian) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    uint32_t byte = static_cast<unsigned char>(bytes[offset + (bigEndian ? i : 3 - i)]);
    value = (value << 8) | byte;
  }
  return value;
}

uint16_t read16(const std::string& bytes, size_t offset, bool bigEndian) {
  uint16_t first = static_cast<unsigned char>(bytes[offset]);
  uint16_t second = static_cast<unsigned char>(bytes[offset + 1]);
  return bigEndian ? static_cast<uint16_t>(first << 8 | second)
                   : static_cast<uint16_t>(second << 8 | first);
}

// The 0x01000000 bit marks the 64-bit form of a type, so 7 and 12 each come in two widths. For the
// 64-bit arm type only the low 24 bits of the subtype are compared, and its top byte is ignored.
std::string machOName(uint32_t cpuType, uint32_t cpuSubtype) {
  constexpr uint32_t kAbi64 = 0x01000000;
  switch (cpuType) {
    case 7:
      return "i386";
    case 7 | kAbi64:
      return "x86_64";
    case 12:
      return "arm";
    case 12 | kAbi64:
      return (cpuSubtype & 0x00ffffff) == 2 ? "arm64e" : "arm64";
    default:
      return "cputype" + std::to_string(cpuType);
  }
}

std::string elfName(uint16_t machine) {
  switch (machine) {
    case 3:
      return "i386";
    case 40:
      return "arm";
    case 62:
      return "x86_64";
    case 183:
      return "arm64";
    default:
      return "machine" + std::to_string(machine);
  }
}

}  // namespace

std::vector<std::string> executableArchitectures(const std::filesystem::path& executable) {
  constexpr size_t kMaximumFatEntries = 64;
  platform::FileDescriptor file(openRegularFile(executable));
  // Room for the 8-byte fat header plus 64 entries of the larger 32-byte size, 2056 bytes in all;
  // a shorter file just fills less of it.
  std::string header(8 + kMaximumFatEntries * 32, '\0');
  size_t size = 0;
  // Loops because read may return fewer bytes than asked for; EINTR retries and zero means end of
  // file.
  while (size < header.size()) {
    ssize_t n = ::read(file.get(), header.data() + size, header.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read", executable);
    if (n == 0) break;
    size += static_cast<size_t>(n);
  }
  header.resize(size);
  // 20 bytes cover every fixed field read below: the ELF machine at 18 and 19, and the thin Mach-O
  // type and subtype ending at 12.
  if (header.size() < 20) throw ToolError("not an executable: " + executable.string());

  if (header.compare(0, 4,
                     "\x7f"
                     "ELF") == 0) {
    // Byte 5 of an ELF header gives the byte order; the value 2 is read as big-endian and anything
    // else as little-endian.
    bool bigEndian = header[5] == 2;
    return {elfName(read16(header, 18, bigEndian))};
  }
  const uint32_t magic = read32(header, 0, true);
  if (magic == 0xcafebabe || magic == 0xcafebabf) {
    // The two fat magics differ in entry size, 20 or 32 bytes, and each entry begins with the CPU
    // type and then the subtype.
    const size_t entrySize = magic == 0xcafebabe ? 20 : 32;
    const uint32_t count = read32(header, 4, true);
    // Checks that every entry was actually read: 3 entries of 20 bytes need at least 68 header
    // bytes. The cap of 64 also keeps count * entrySize small.
    if (count == 0 || count > kMaximumFatEntries || header.size() < 8 + count * entrySize)
      throw ToolError("damaged fat header: " + executable.string());
    std::vector<std::string> names;
    for (uint32_t i = 0; i < count; ++i) {
      size_t entry = 8 + i * entrySize;
      names.push_back(machOName(read32(header, entry, true), read32(header, entry + 4, true)));
    }
    return names;
  }
  if (magic == 0xfeedface || magic == 0xfeedfacf)
    return {machOName(read32(header, 4, true), read32(header, 8, true))};
  // These are the thin magics with their bytes reversed, so the fields that follow are read
  // little-endian.
  if (magic == 0xcefaedfe || magic == 0xcffaedfe)
    return {machOName(read32(header, 4, false), read32(header, 8, false))};
  throw ToolError("not an executable: " + executable.string());
}

}  // namespace kiv::tools
