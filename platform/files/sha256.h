#pragma once
#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace kiv::platform {

// Incremental SHA-256 (FIPS 180-4) through OpenSSL's EVP interface.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  // The digest as 64 lower-case hexadecimal digits; the object is spent afterwards.
  std::string finalHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The SHA-256 of a whole file, read in pieces of readSize bytes in file order until a read
// returns nothing. Throws fileError when the file cannot be opened (a symbolic link at the path
// is not followed: ELOOP) or a read fails; the file is closed on every way out.
std::string sha256OfFile(const std::filesystem::path& file, size_t readSize = 1 << 20);

}  // namespace kiv::platform
