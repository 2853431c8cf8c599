/*
 * Appends to a file-system image, and later verifies, a seal made of one SHA-256 per 4 MiB piece
 * followed by a 48-byte footer: magic, the image length as 8 little-endian bytes, and the SHA-256
 * of the digest table. sealImage hashes the file as it stands, then writes the table and footer at
 * its end. checkImageSeal reads the footer from the file's end, requires the file size to be
 * exactly what that length implies, checks the table against its digest and then rehashes every
 * piece. Both use pieceDigests, which splits the hashing by piece index over a work pool.
 */
#include "tools/disk_image/image_seal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "tools/common/openssl_owners.h"
#include "tools/common/tool_error.h"
#include "tools/common/work_pool.h"

namespace kiv::tools {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'K', 'I', 'V', 'S', 'E', 'A', 'L', '1'};
// Piece size 4 MiB (4194304 bytes); a 10 MiB image has ceil(10/4) = 3 pieces and so a 96-byte
// digest table.
constexpr uint64_t kPiece = 4u << 20;
constexpr size_t kDigest = 32;
// 8 magic bytes + 8 length bytes + 32 bytes of table digest = 48 bytes.
constexpr size_t kFooter = sizeof kMagic + 8 + kDigest;

using Digest = std::array<unsigned char, kDigest>;

class Sha256 {
 public:
  Sha256() {
    // context_ is initialized before this body runs, so a failed allocation shows up here as a
    // null context.
    if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1)
      throw ToolError("digest failed");
  }
  void update(const void* data, size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  Digest final() {
    Digest digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(context_.get(), digest.data(), &size);
    return digest;
  }

 private:
  OpenSslPtr<EVP_MD_CTX> context_{EVP_MD_CTX_new()};
};

// Loops because pread may return fewer bytes than asked. A return of 0 means the file ended before
// offset + size, which is treated as a damaged image. Positioned reads do not move a shared file
// offset, so the pool's workers can read one descriptor at once.
void readAt(int fd, void* data, size_t size, uint64_t offset, const fs::path& image) {
  auto* bytes = static_cast<char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read", image);
    if (n == 0) throw ToolError("damaged image: " + image.string());
    done += static_cast<size_t>(n);
  }
}

// The digests of the pieces of the first length bytes, hashed on every core.
std::vector<Digest> pieceDigests(int fd, uint64_t length, const fs::path& image) {
  // Rounds up, so the last piece may be short; a length of 0 gives no digests at all.
  std::vector<Digest> digests((length + kPiece - 1) / kPiece);
  forEachIndex(digests.size(), [&](size_t i) {
    std::vector<char> buffer(1 << 20);
    Sha256 hash;
    // Each index hashes only its own byte range and writes only digests[i], so the workers share
    // nothing but the descriptor.
    const uint64_t end = std::min(length, (i + 1) * kPiece);
    for (uint64_t offset = i * kPiece; offset < end;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - offset));
      readAt(fd, buffer.data(), n, offset, image);
      hash.update(buffer.data(), n);
      offset += n;
    }
    digests[i] = hash.final();
  });
  return digests;
}

Digest tableDigest(const std::vector<Digest>& digests) {
  Sha256 hash;
  for (const Digest& digest : digests) hash.update(digest.data(), digest.size());
  return hash.final();
}

void writeAll(int fd, const void* data, size_t size, const fs::path& image) {
  auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < size;) {
    ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("write", image);
    done += static_cast<size_t>(n);
  }
}

}  // namespace

void sealImage(const fs::path& image) {
  // O_NOFOLLOW refuses a symbolic link as the last path component.
  platform::FileDescriptor fd(::open(image.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) throw systemError("open", image);
  // The length is taken before anything is appended, so the seal covers exactly the original
  // bytes.
  const auto length = static_cast<uint64_t>(info.st_size);
  const std::vector<Digest> digests = pieceDigests(fd.get(), length, image);
  if (::lseek(fd.get(), 0, SEEK_END) < 0) throw systemError("seek", image);
  for (const Digest& digest : digests) writeAll(fd.get(), digest.data(), digest.size(), image);
  unsigned char footer[kFooter];
  std::memcpy(footer, kMagic, sizeof kMagic);
  // Little-endian: byte i holds bits 8i to 8i+7 of the length.
  for (size_t i = 0; i < 8; ++i)
    footer[sizeof kMagic + i] = static_cast<unsigned char>(length >> (8 * i));
  const Digest table = tableDigest(digests);
  std::memcpy(footer + sizeof kMagic + 8, table.data(), table.size());
  writeAll(fd.get(), footer, sizeof footer, image);
  // release() hands the descriptor over so that it is closed once, here, where a late write error
  // can still be reported.
  if (::close(fd.release()) != 0) throw systemError("write", image);
}

uint64_t checkImageSeal(int fd, const fs::path& image) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw systemError("stat", image);
  const auto size = static_cast<uint64_t>(info.st_size);
  if (size < kFooter) throw ToolError("damaged image: " + image.string());
  unsigned char footer[kFooter];
  readAt(fd, footer, sizeof footer, size - kFooter, image);
  uint64_t length = 0;
  // Reads the eight length bytes from the last one down, undoing the little-endian encoding
  // written by sealImage.
  for (size_t i = 8; i-- > 0;) length = length << 8 | footer[sizeof kMagic + i];
  // The size must be exactly image + table + footer. For a length of 10 MiB that is 10485760 + 96
  // + 48 bytes, so any byte appended or cut breaks the equation. The length is bounded first so
  // that the subtraction cannot wrap.
  if (std::memcmp(footer, kMagic, sizeof kMagic) != 0 || length > size - kFooter ||
      (size - length - kFooter) != (length + kPiece - 1) / kPiece * kDigest)
    throw ToolError("damaged image: no valid seal: " + image.string());
  std::vector<Digest> recorded((length + kPiece - 1) / kPiece);
  for (size_t i = 0; i < recorded.size(); ++i)
    readAt(fd, recorded[i].data(), kDigest, length + i * kDigest, image);
  // The cheap table-digest comparison runs first; only if it matches are all pieces rehashed and
  // compared with the recorded ones.
  if (std::memcmp(tableDigest(recorded).data(), footer + sizeof kMagic + 8, kDigest) != 0 ||
      pieceDigests(fd, length, image) != recorded)
    throw ToolError("damaged image: checksum mismatch: " + image.string());
  return length;
}

}  // namespace kiv::tools
