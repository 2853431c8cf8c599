// The bundle signature as the codesign stand-in verifies it: the signature folder's manifest
// and CMS signature over a fixed, signed bundle. The first byte chooses what the rest is:
//   0: the signature (DER), beside the bundle's true manifest;
//   1: the manifest, signed here with the bundle's signing key, so the manifest itself is read.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "tools/common/openssl_owners.h"
#include "tools/common/tool_error.h"
#include "tools/signature/bundle_signature.h"
#include "tools/signature/signing_certificates.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kTeam = "R7XW2KQ9LD";
constexpr const char* kIdentifier = "ze.rerazirer";

void makeFile(const fs::path& file, std::string_view bytes, mode_t mode) {
  kiv::fuzz::writeFile(file, bytes);
  KIV_FUZZ_CHECK(::chmod(file.c_str(), mode) == 0);
}

void makeFolder(const fs::path& folder) {
  fs::create_directories(folder);
  KIV_FUZZ_CHECK(::chmod(folder.c_str(), 0755) == 0);
}

// A small bundle signed by a leaf of a fresh anchor, and what is needed to sign again.
struct SignedBundle {
  fs::path bundle;
  fs::path anchor;
  kiv::tools::OpenSslPtr<X509> leaf;
  kiv::tools::OpenSslPtr<EVP_PKEY> key;
  std::string manifest;

  SignedBundle() {
    const fs::path keys = kiv::fuzz::scratchFolder() / "keys";
    fs::create_directories(keys);
    anchor = keys / "anchor.pem";
    kiv::tools::createAnchor(anchor, keys / "anchor-key.pem", "Kiv Fuzz Anchor");
    kiv::tools::createSigningCertificate(anchor, keys / "anchor-key.pem", kTeam, keys / "leaf.pem",
                                         keys / "leaf-key.pem");
    leaf = std::move(kiv::tools::readCertificates(keys / "leaf.pem").front());
    key = kiv::tools::readPrivateKey(keys / "leaf-key.pem");

    // Modes set whatever the umask: the manifest seeds depend on them.
    bundle = kiv::fuzz::scratchFolder() / "Kiv Office.app";
    for (const fs::path& folder : {bundle, bundle / "Contents", bundle / "Contents" / "MacOS",
                                   bundle / "Contents" / "Resources"})
      makeFolder(folder);
    makeFile(bundle / "Contents" / "Info.plist", "<plist><dict/></plist>\n", 0644);
    makeFile(bundle / "Contents" / "MacOS" / "kiv-office",
             "\x7f"
             "ELF",
             0755);
    fs::create_symlink("../Info.plist", bundle / "Contents" / "Resources" / "Info.plist");
    kiv::tools::signBundle(bundle, kIdentifier, keys / "leaf.pem", keys / "leaf-key.pem", "");
    manifest = kiv::fuzz::readFile(bundle / kiv::tools::kSignatureFolder / "manifest.json");
  }

  // A detached CMS signature over the manifest, made as the signing tool makes it.
  std::string sign(std::string_view text) const {
    kiv::tools::OpenSslPtr<BIO> data(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
    kiv::tools::OpenSslPtr<CMS_ContentInfo> cms(CMS_sign(
        leaf.get(), key.get(), nullptr, data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
    KIV_FUZZ_CHECK(cms != nullptr);
    kiv::tools::OpenSslPtr<BIO> out(BIO_new(BIO_s_mem()));
    KIV_FUZZ_CHECK(i2d_CMS_bio(out.get(), cms.get()) == 1);
    char* bytes = nullptr;
    long size = BIO_get_mem_data(out.get(), &bytes);
    return std::string(bytes, static_cast<size_t>(size));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SignedBundle sample;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool manifestGiven = data[0] % 2 == 1;
  const std::string manifest = manifestGiven ? std::string(rest) : sample.manifest;
  const std::string signature = manifestGiven ? sample.sign(rest) : std::string(rest);
  const fs::path folder = sample.bundle / kiv::tools::kSignatureFolder;
  kiv::fuzz::writeFile(folder / "manifest.json", manifest);
  kiv::fuzz::writeFile(folder / "signature.der", signature);
  try {
    const kiv::tools::BundleSigner signer =
        kiv::tools::verifyBundle(sample.bundle, sample.anchor, true);
    KIV_FUZZ_CHECK(signer.team == kTeam);
    if (manifestGiven) KIV_FUZZ_CHECK(manifest.find("\"files\"") != std::string::npos);
  } catch (const kiv::tools::ToolError&) {
    // The bundle's own manifest, correctly signed, always verifies.
    KIV_FUZZ_CHECK(!(manifestGiven && manifest == sample.manifest));
  }
  return 0;
}
