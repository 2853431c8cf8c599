#pragma once
#include <array>
#include <cstddef>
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

}  // namespace kiv::platform
