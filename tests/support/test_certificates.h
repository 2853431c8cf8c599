#pragma once
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kiv::testing {

// A CA made when the tests run and a server certificate it signed for the compiled-in download
// and telemetry host names (and "localhost", 127.0.0.1). Nothing is read from disk.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The CA certificate as PEM, to be trusted by clients.
  std::string caPem() const;
  // Writes caPem() to file.
  void writeCa(const std::filesystem::path& file) const;
  // A TLS server context presenting the server certificate.
  SSL_CTX* newServerContext() const;

  // The DNS names of the server certificate.
  static std::vector<std::string> hostNames();

 private:
  struct Material;
  std::unique_ptr<Material> material_;
};

}  // namespace kiv::testing
