// The disk image as the hdiutil stand-in reads it before mounting: its integrity seal and the
// file system's magic. The first byte chooses how the rest is used:
//   0: the rest is the image file as it is;
//   1: the rest is sealed first, and must then pass exactly when it is a squashfs image;
//   2: the rest after four offset bytes and one mask byte is sealed, then one byte of the sealed
//      file (at the offset, modulo its length) is changed by the mask: it must never pass.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/common/tool_error.h"
#include "tools/disk_image/disk_image.h"
#include "tools/disk_image/image_seal.h"

namespace {

// The length of the file system the image holds, or nothing when it is refused.
std::optional<uint64_t> check(const std::filesystem::path& image) {
  int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  KIV_FUZZ_CHECK(fd >= 0);
  std::optional<uint64_t> length;
  try {
    length = kiv::tools::checkDiskImage(fd, image);
  } catch (const kiv::tools::ToolError&) {
  }
  ::close(fd);
  return length;
}

bool isSquashfs(std::string_view bytes) {
  return bytes.size() >= 96 && bytes.starts_with("hsqs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::filesystem::path image = kiv::fuzz::scratchFolder() / "image.dmg";
  switch (data[0] % 3) {
    case 0:
      kiv::fuzz::writeFile(image, input);
      if (auto length = check(image)) KIV_FUZZ_CHECK(*length < input.size());
      break;
    case 1:
      kiv::fuzz::writeFile(image, input);
      kiv::tools::sealImage(image);
      KIV_FUZZ_CHECK(check(image) ==
                     (isSquashfs(input) ? std::optional<uint64_t>(input.size()) : std::nullopt));
      break;
    case 2: {
      if (input.size() < 5) return 0;
      uint32_t offset = 0;
      std::memcpy(&offset, input.data(), 4);
      const auto mask = static_cast<char>(input[4]);
      if (mask == 0) return 0;
      input.remove_prefix(5);
      kiv::fuzz::writeFile(image, input);
      kiv::tools::sealImage(image);
      std::string sealed = kiv::fuzz::readFile(image);
      sealed[offset % sealed.size()] ^= mask;
      kiv::fuzz::writeFile(image, sealed);
      KIV_FUZZ_CHECK(!check(image));
      break;
    }
  }
  return 0;
}
