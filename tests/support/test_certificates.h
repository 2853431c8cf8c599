#pragma once
#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kiv::testing {

// How a test server's certificate and context deviate from a sound server, for refusal tests.
struct CertificateOptions {
  bool subjectAltName = true;  // false: no subjectAltName, the host only in commonName
  std::string commonName = "Test server";
  int maximumVersion = 0;  // the server's highest TLS version (TLS1_1_VERSION, ...); 0: any
  // The server's subjectAltName entries ("IP:127.0.0.1,DNS:proxy.test"); empty: 127.0.0.1 and
  // hostNames().
  std::string names;
};

// A CA made when the tests run and a server certificate it signed for the compiled-in download
// and telemetry host names (and "localhost", 127.0.0.1). Nothing is read from disk.
class TestCertificates {
 public:
  using Options = CertificateOptions;

  explicit TestCertificates(Options options = {});
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The CA certificate as PEM, to be trusted by clients.
  std::string caPem() const;
  // Writes caPem() to file.
  void writeCa(const std::filesystem::path& file) const;
  // Writes the server certificate and its private key as PEM, for a server of another program.
  void writeServerCertificate(const std::filesystem::path& certificate,
                              const std::filesystem::path& key) const;
  // A TLS server context presenting the server certificate.
  SSL_CTX* newServerContext() const;

  // The DNS names of the server certificate.
  static std::vector<std::string> hostNames();

 private:
  struct Material;
  std::unique_ptr<Material> material_;
  Options options_;
};

}  // namespace kiv::testing
