#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/openssl_owners.h"

namespace kiv::tools {

// Writes a new self-signed anchor certificate (PEM) and its private key (PEM, mode 0600).
void createAnchor(const std::filesystem::path& certificateFile,
                  const std::filesystem::path& keyFile, const std::string& commonName);

// Writes a new code-signing leaf certificate with subject OU = team, issued by the given
// certificate and key, and its private key.
void createSigningCertificate(const std::filesystem::path& issuerCertificateFile,
                              const std::filesystem::path& issuerKeyFile, const std::string& team,
                              const std::filesystem::path& certificateFile,
                              const std::filesystem::path& keyFile);

// Every certificate of a PEM file; throws ToolError when there is none.
std::vector<OpenSslPtr<X509>> readCertificates(const std::filesystem::path& file);

// The private key of a PEM file; throws ToolError.
OpenSslPtr<EVP_PKEY> readPrivateKey(const std::filesystem::path& file);

}  // namespace kiv::tools
