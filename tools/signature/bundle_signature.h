#pragma once
#include <filesystem>
#include <string>

namespace kiv::tools {

// The folder inside a bundle that holds its signature: the signed manifest and the signature.
inline constexpr const char* kSignatureFolder = "Contents/_Signature";

// Who signed a bundle, as its valid signature says.
struct BundleSigner {
  std::string identifier;  // the signing identifier in the manifest
  std::string team;        // the subject OU of the leaf certificate
};

// Signs the bundle: a manifest of every item in it (type, permission bits, a file's size and
// content digest, a link's target) with the identifier, and a detached CMS signature over the
// manifest made with the leaf key, carrying the leaf and the chain certificates. Replaces an
// earlier signature; the signature folder and its files get fixed modes (0755, 0644) whatever
// the umask. Seals the items as they are; the strict checks belong to verification.
void signBundle(const std::filesystem::path& bundle, const std::string& identifier,
                const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile,
                const std::filesystem::path& chainFile);

// Checks the signature (one DER object, nothing after it; one signer whose leaf is for digital
// signatures and code signing; a SHA-256 or stronger digest) against the anchor certificate and
// the manifest against the bundle's items (an added, removed or changed item fails): the
// listing first, so a difference in names, types, modes, sizes or link targets fails before any
// file is read, and no file is read beyond its sealed size. With strict, a symbolic link must be
// relative and, followed through every link it passes, stay inside the bundle, and no folder or
// file (the bundle and its signature folder included) may be setuid, setgid, or group- or
// world-writable, nor may a file carry capabilities. Throws ToolError.
BundleSigner verifyBundle(const std::filesystem::path& bundle,
                          const std::filesystem::path& anchorFile, bool strict);

}  // namespace kiv::tools
