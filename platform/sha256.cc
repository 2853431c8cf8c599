/*
 * Computes the SHA-256 of a file while a second thread reads ahead. Sha256 feeds bytes into an
 * OpenSSL EVP context and prints the digest as hex. ReadAhead passes a fixed set of buffers
 * between a reader thread and the caller, who must hand each consumed piece back through giveBack
 * so the reader can refill it. sha256OfFile pulls pieces in file order until it gets a zero length
 * or an error.
 */
#include "platform/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/file_descriptor.h"
#include "platform/files.h"

namespace kiv::platform {

struct Sha256::Context {
  struct Deleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Deleter> handle{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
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
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte becomes two lower-case digits plus the terminating NUL, hence three chars;
    // SHA-256's 32 bytes give 64 digits.
    std::snprintf(pair, sizeof pair, "%02x", digest[i]);
    hex += pair;
  }
  return hex;
}

namespace {

// Pieces read ahead of the digest; a fixed pool, so memory stays at a few pieces.
class ReadAhead {
 public:
  static constexpr size_t kPieces = 4;

  ReadAhead(int fd, size_t readSize) : fd_(fd), pool_(kPieces, std::vector<char>(readSize)) {
    for (auto& piece : pool_) free_.push_back(&piece);
    reader_ = std::thread([this] { read(); });
  }
  ~ReadAhead() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  // The next piece with its length, 0 at the end of the file; errno of a failed read is thrown
  // as a negative length.
  std::pair<std::vector<char>*, ssize_t> next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !filled_.empty(); });
    auto piece = filled_.front();
    filled_.pop_front();
    return piece;
  }
  void giveBack(std::vector<char>* piece) {
    {
      std::lock_guard lock(mutex_);
      free_.push_back(piece);
    }
    changed_.notify_all();
  }

 private:
  void read() {
    for (;;) {
      std::vector<char>* piece;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stopping_ || !free_.empty(); });
        // Stopping wins over free pieces, so the destructor's join returns as soon as any read in
        // progress completes.
        if (stopping_) return;
        piece = free_.front();
        free_.pop_front();
      }
      ssize_t n;
      do {
        n = ::read(fd_, piece->data(), piece->size());
      } while (n < 0 && errno == EINTR);
      if (n < 0) n = -errno;
      {
        std::lock_guard lock(mutex_);
        filled_.emplace_back(piece, n);
      }
      changed_.notify_all();
      // End of file (0) or an error (a negative errno) is queued like a piece and ends the reader,
      // so the caller's last next() receives that result.
      if (n <= 0) return;
    }
  }

  const int fd_;
  std::vector<std::vector<char>> pool_;
  std::mutex mutex_;  // guards the three fields below
  std::condition_variable changed_;
  std::deque<std::vector<char>*> free_;
  std::deque<std::pair<std::vector<char>*, ssize_t>> filled_;
  bool stopping_ = false;
  std::thread reader_;
};

}  // namespace

std::string sha256OfFile(const std::filesystem::path& file, size_t readSize) {
  // With O_NOFOLLOW, a symbolic link as the last path component fails to open instead of being
  // followed.
  FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) throw fileError(errno, "opened", file);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  // Declared after fd and digest, so it is destroyed first: the reader thread is joined before the
  // descriptor closes, also when an error is thrown inside the loop.
  ReadAhead pieces(fd.get(), readSize);
  for (;;) {
    auto [piece, length] = pieces.next();
    if (length < 0) throw fileError(static_cast<int>(-length), "read", file);
    if (length == 0) break;
    digest.update(piece->data(), static_cast<size_t>(length));
    // Not reached for the final zero or negative piece, which the reader never needs back.
    pieces.giveBack(piece);
  }
  return digest.finalHex();
}

}  // namespace kiv::platform
