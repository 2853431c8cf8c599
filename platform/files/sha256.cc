/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. A Sha256 owns one digest context, set
 * up in its constructor; update feeds it bytes, and finalHex finishes it and formats the digest.
 * sha256OfFile opens the file without following a link, hints sequential access, reads it in
 * pieces into one reused buffer, retries reads a signal interrupted, and feeds each piece to a
 * Sha256.
 */
#include "platform/files/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "platform/files/files.h"

namespace kiv::platform {

// Keeps the OpenSSL types out of the header; the deleter frees the context when the Sha256 is
// destroyed.
struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> handle{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // A null context from EVP_MD_CTX_new and a failed init both throw, so a constructed object
  // always has a ready context.
  if (!context_->handle || EVP_DigestInit_ex(context_->handle.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 is not available.");
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
  if (EVP_DigestUpdate(context_->handle.get(), data, size) != 1)
    throw std::runtime_error("SHA-256 failed.");
}

std::string Sha256::finalHex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->handle.get(), digest, &length) != 1)
    throw std::runtime_error("SHA-256 failed.");
  std::string hex;
  hex.reserve(length * 2);
  char pair[3];
  // Each byte gives two digits, e.g. 0x0a becomes "0a"; pair holds the two digits and the
  // terminator.
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

std::string sha256OfFile(const std::filesystem::path& file, size_t readSize) {
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) throw fileError(errno, "opened", file);
  // The kernel reads ahead of a sequential reader on its own; a reading thread of ours measured
  // slower, since the hashing core then has to fetch every piece another core copied.
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  std::vector<char> buffer(readSize);
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fileError(errno, "read", file);
    }
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(n));
  }
  return digest.finalHex();
}

}  // namespace kiv::platform
