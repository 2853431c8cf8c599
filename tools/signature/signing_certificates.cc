/*
 * Creates and reads the PEM material of the signing scheme: an anchor CA and the code-signing
 * leaves it issues. Both creators generate a P-256 key with newKey and build a certificate with a
 * random serial and a validity window in newCertificate. They then add extensions with
 * addExtension, sign with SHA-256 and store key and certificate through writeKeyAndCertificate.
 * createSigningCertificate loads its issuer with readCertificates and readPrivateKey, so the files
 * written by createAnchor can be passed straight back in as the issuer.
 */
#include "tools/signature/signing_certificates.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tools/common/tool_error.h"

namespace kiv::tools {

namespace fs = std::filesystem;

namespace {

// Ten years of 365 days: 10 × 365 × 24 × 3600 = 315,360,000 seconds, with leap days not counted.
constexpr long kValiditySeconds = 10L * 365 * 24 * 3600;

// Opens the file for writing, creating or truncating it, and hands the descriptor to a BIO that
// closes it when freed.
OpenSslPtr<BIO> writeBio(const fs::path& file, mode_t mode) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw systemError("create", file);
  ::fchmod(fd, mode);
  BIO* bio = BIO_new_fd(fd, BIO_CLOSE);
  if (bio == nullptr) {
    ::close(fd);
    throw ToolError("cannot write " + file.string());
  }
  return OpenSslPtr<BIO>(bio);
}

OpenSslPtr<EVP_PKEY> newKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) throw ToolError("key generation failed");
  return OpenSslPtr<EVP_PKEY>(key);
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Passing the issuer lets extensions that read it, such as authorityKeyIdentifier "keyid", copy
  // the issuer's subject key identifier; for the anchor the certificate is its own issuer.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  // X509_add_ext adds a copy, so the extension is freed on the success path as well as on failure.
  if (extension == nullptr || X509_add_ext(certificate, extension, -1) != 1) {
    X509_EXTENSION_free(extension);
    throw ToolError("cannot add certificate extension");
  }
  X509_EXTENSION_free(extension);
}

OpenSslPtr<X509> newCertificate(EVP_PKEY* key, X509_NAME* subject) {
  OpenSslPtr<X509> certificate(X509_new());
  OpenSslPtr<BIGNUM> serial(BN_new());
  // Version value 2 means X.509 v3, which extensions need. The serial is 64 random bits. notBefore
  // is set one hour in the past so the certificate is already valid on a clock slightly behind.
  // Any failing step yields the single error below.
  bool ok = certificate && serial && X509_set_version(certificate.get(), 2) == 1 &&
            BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) &&
            X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600) &&
            X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kValiditySeconds) &&
            X509_set_subject_name(certificate.get(), subject) == 1 &&
            X509_set_pubkey(certificate.get(), key) == 1;
  if (!ok) throw ToolError("cannot create certificate");
  return certificate;
}

void writeKeyAndCertificate(X509* certificate, EVP_PKEY* key, const fs::path& certificateFile,
                            const fs::path& keyFile) {
  // The key is written first at mode 0600, then the certificate at 0644.
  auto keyOut = writeBio(keyFile, 0600);
  if (PEM_write_bio_PrivateKey(keyOut.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw ToolError("cannot write " + keyFile.string());
  auto certificateOut = writeBio(certificateFile, 0644);
  if (PEM_write_bio_X509(certificateOut.get(), certificate) != 1)
    throw ToolError("cannot write " + certificateFile.string());
}

}  // namespace

void createAnchor(const fs::path& certificateFile, const fs::path& keyFile,
                  const std::string& commonName) {
  auto key = newKey();
  OpenSslPtr<X509_NAME> name(X509_NAME_new());
  X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Kiv Office"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  auto certificate = newCertificate(key.get(), name.get());
  // Setting the issuer name equal to the subject name makes the certificate self-issued.
  X509_set_issuer_name(certificate.get(), name.get());
  // CA:TRUE together with keyCertSign lets this certificate issue leaves; the "hash" subject key
  // identifier is what a leaf's authority key identifier later refers to.
  addExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(certificate.get(), certificate.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(certificate.get(), certificate.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
    throw ToolError("cannot sign anchor");
  writeKeyAndCertificate(certificate.get(), key.get(), certificateFile, keyFile);
}

void createSigningCertificate(const fs::path& issuerCertificateFile, const fs::path& issuerKeyFile,
                              const std::string& team, const fs::path& certificateFile,
                              const fs::path& keyFile) {
  auto issuers = readCertificates(issuerCertificateFile);
  auto issuerKey = readPrivateKey(issuerKeyFile);
  auto key = newKey();
  OpenSslPtr<X509_NAME> name(X509_NAME_new());
  // For team "T1" the subject reads O=Kiv Office, OU=T1, CN=Kiv Code Signing (T1); the OU is what
  // verification reports as the signer's team.
  const std::string commonName = "Kiv Code Signing (" + team + ")";
  X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Kiv Office"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "OU", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(team.c_str()), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  auto certificate = newCertificate(key.get(), name.get());
  // Only the first certificate of the issuer file acts as issuer; any after it are ignored here.
  X509* issuer = issuers.front().get();
  X509_set_issuer_name(certificate.get(), X509_get_subject_name(issuer));
  // The leaf cannot issue certificates and is limited to digital signatures and code signing,
  // which is what verification demands of a signer.
  addExtension(certificate.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(certificate.get(), issuer, NID_key_usage, "critical,digitalSignature");
  addExtension(certificate.get(), issuer, NID_ext_key_usage, "critical,codeSigning");
  addExtension(certificate.get(), issuer, NID_authority_key_identifier, "keyid");
  // The leaf is signed with the issuer's key, not with its own new key.
  if (X509_sign(certificate.get(), issuerKey.get(), EVP_sha256()) <= 0)
    throw ToolError("cannot sign certificate");
  writeKeyAndCertificate(certificate.get(), key.get(), certificateFile, keyFile);
}

std::vector<OpenSslPtr<X509>> readCertificates(const fs::path& file) {
  OpenSslPtr<BIO> in(BIO_new_file(file.c_str(), "r"));
  if (!in) throw ToolError("cannot read " + file.string());
  std::vector<OpenSslPtr<X509>> certificates;
  // PEM blocks are read until the first one that does not parse, normally at end of file; each
  // certificate is owned by its OpenSslPtr.
  while (X509* certificate = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr))
    certificates.emplace_back(certificate);
  if (certificates.empty()) throw ToolError("no certificate in " + file.string());
  return certificates;
}

OpenSslPtr<EVP_PKEY> readPrivateKey(const fs::path& file) {
  OpenSslPtr<BIO> in(BIO_new_file(file.c_str(), "r"));
  if (!in) throw ToolError("cannot read " + file.string());
  // Only the first private key in the file is read.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr);
  if (key == nullptr) throw ToolError("no private key in " + file.string());
  return OpenSslPtr<EVP_PKEY>(key);
}

}  // namespace kiv::tools
