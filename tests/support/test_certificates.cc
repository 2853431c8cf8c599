/*
 * Builds an in-memory OpenSSL key pair and certificate chain for tests: a self-signed P-256 CA and
 * a server certificate it signs, both signed with SHA-256. The constructor makes the CA first
 * because the server certificate takes its issuer name and authority key identifier from it.
 * Material owns the four OpenSSL objects and frees them together. Options shape the server
 * certificate (common name, alt names, none at all) and the TLS version ceiling of
 * newServerContext, and the PEM writers and the context all present the same material.
 */
#include "tests/support/test_certificates.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

#include "build_settings.h"

namespace kiv::testing {

namespace {

// Turns each failed OpenSSL step into std::runtime_error.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

EVP_PKEY* newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  check(key != nullptr, "key generation");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  // The issuer goes in first and the subject second; for a self-signed certificate both are the
  // certificate itself.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  check(extension != nullptr, "extension");
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

X509* newCertificate(EVP_PKEY* key, const char* commonName, long serial, X509* issuer,
                     EVP_PKEY* issuerKey, bool subjectAltName = true,
                     const std::string& altNames = "") {
  X509* certificate = X509_new();
  check(certificate != nullptr, "certificate");
  // Version value 2 is X.509 v3, which the extensions below need.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Valid from an hour back, to allow for clock skew, until a week ahead.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 7L * 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  // Without an issuer the certificate is self-signed: the issuer name is its own subject.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : certificate;
  // The subject key identifier comes first because keyid:always reads the signer's key identifier,
  // which for the self-signed CA is the one added just here.
  addExtension(certificate, signer, NID_subject_key_identifier, "hash");
  addExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  if (!issuer) {
    addExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    std::string names = altNames;
    if (names.empty()) {
      names = "IP:127.0.0.1";
      for (const auto& host : TestCertificates::hostNames()) names += ",DNS:" + host;
    }
    // With subjectAltName false the host name appears only in the common name.
    if (subjectAltName) addExtension(certificate, signer, NID_subject_alt_name, names);
    addExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(certificate, signer, NID_key_usage, "critical,digitalSignature");
    addExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
  }
  // Signed with the issuer's key, or with the certificate's own key when self-signed.
  check(X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing");
  return certificate;
}

}  // namespace

// X509_free and EVP_PKEY_free accept null, so a Material left partly filled by a throwing
// constructor is still freed.
struct TestCertificates::Material {
  EVP_PKEY* caKey = nullptr;
  X509* ca = nullptr;
  EVP_PKEY* serverKey = nullptr;
  X509* server = nullptr;
  ~Material() {
    X509_free(server);
    EVP_PKEY_free(serverKey);
    X509_free(ca);
    EVP_PKEY_free(caKey);
  }
};

// The CA must exist before the server certificate, which is signed with its key.
TestCertificates::TestCertificates(Options options)
    : material_(std::make_unique<Material>()), options_(options) {
  material_->caKey = newKey();
  material_->ca = newCertificate(material_->caKey, "Test CA", 1, nullptr, nullptr);
  material_->serverKey = newKey();
  material_->server =
      newCertificate(material_->serverKey, options.commonName.c_str(), 2, material_->ca,
                     material_->caKey, options.subjectAltName, options.names);
}

TestCertificates::~TestCertificates() = default;

std::vector<std::string> TestCertificates::hostNames() {
  return {build_settings::kDownloadHostProduction, build_settings::kDownloadHostStaging,
          build_settings::kTelemetryHostProduction, build_settings::kTelemetryHostStaging,
          "localhost"};
}

// BIO_get_mem_data points into the BIO's memory, so the text is copied into the string before
// BIO_free.
std::string TestCertificates::caPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, material_->ca);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

void TestCertificates::writeCa(const std::filesystem::path& file) const {
  std::ofstream out(file, std::ios::binary);
  out << caPem();
  // The flush result carries the stream's error state, so a failed write throws.
  check(static_cast<bool>(out.flush()), "writing the CA file");
}

void TestCertificates::writeServerCertificate(const std::filesystem::path& certificate,
                                              const std::filesystem::path& key) const {
  auto write = [](const std::filesystem::path& file, auto writePem) {
    BIO* bio = BIO_new_file(file.c_str(), "w");
    check(bio != nullptr && writePem(bio) == 1, "writing a PEM file");
    BIO_free(bio);
  };
  write(certificate, [&](BIO* bio) { return PEM_write_bio_X509(bio, material_->server); });
  // The key is written unencrypted: no cipher and no passphrase.
  write(key, [&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, material_->serverKey, nullptr, nullptr, 0, nullptr,
                                    nullptr);
  });
}

// The caller owns the returned context.
SSL_CTX* TestCertificates::newServerContext() const {
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  check(context != nullptr, "server context");
  check(SSL_CTX_use_certificate(context, material_->server) == 1 &&
            SSL_CTX_use_PrivateKey(context, material_->serverKey) == 1,
        "server key");
  // A version ceiling also lowers the security level and minimum version to 0, so that protocols
  // such as TLS 1.1 can be negotiated at all.
  if (options_.maximumVersion != 0) {
    SSL_CTX_set_security_level(context, 0);
    SSL_CTX_set_min_proto_version(context, 0);
    SSL_CTX_set_max_proto_version(context, options_.maximumVersion);
  }
  return context;
}

}  // namespace kiv::testing
