#pragma once
// What the installation benchmarks share: a large signed sample product and its configuration.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "config/install_configuration.h"

namespace kiv::bench {

// Runs a tool stand-in by name, or a program by absolute path; throws when it fails.
void tool(const std::string& name, const std::vector<std::string>& arguments);

// Writes an unsigned product bundle of totalBytes spread over files files of seeded random bytes.
void writeLargeBundle(const std::filesystem::path& bundle, int files, std::size_t totalBytes,
                      uint64_t seed);

// Makes a signing certificate of the product's team in folder ("leaf.pem", "leaf-key.pem").
void makeSigningCertificate(const std::filesystem::path& folder);
// Signs the bundle with the certificate made in folder.
void signBundle(const std::filesystem::path& folder, const std::filesystem::path& bundle);

// The SHA-256 of a file, read in 1 MiB pieces.
std::string fileDigest(const std::filesystem::path& file);

// Release 1.4.2 build 317 of the production product for this machine's architecture.
InstallConfiguration productionConfiguration(int64_t sizeBytes, const std::string& sha256);

}  // namespace kiv::bench
