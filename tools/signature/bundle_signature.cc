#include "tools/signature/bundle_signature.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "tools/common/directory_listing.h"
#include "tools/common/openssl_owners.h"
#include "tools/common/regular_file.h"
#include "tools/common/tool_error.h"
#include "tools/common/work_pool.h"
#include "tools/signature/signing_certificates.h"

namespace kiv::tools {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

constexpr const char* kManifestName = "manifest.json";
constexpr const char* kSignatureName = "signature.der";
// The largest manifest or signature read.
constexpr size_t kLargestSignatureFile = 16 << 20;

std::string hexOf(const unsigned char* bytes, size_t size) {
  static const char* kDigits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

// Neither setuid nor setgid, and writable by the owner alone.
bool safeMode(unsigned mode) {
  return (mode & (S_ISUID | S_ISGID | S_IWGRP | S_IWOTH)) == 0;
}

// Whether the link at relative (inside root) with this target resolves to a place inside root,
// following the links it passes through one component at a time.
bool staysInside(const fs::path& root, const std::string& relative, const fs::path& target) {
  constexpr int kLinkLimit = 40;
  std::vector<std::string> resolved;  // components below root of the place reached so far
  for (const fs::path& part : fs::path(relative).parent_path()) resolved.push_back(part.string());
  std::deque<std::string> pending;
  auto prepend = [&pending](const fs::path& link) {
    std::vector<std::string> parts;
    for (const fs::path& part : link) parts.push_back(part.string());
    pending.insert(pending.begin(), parts.begin(), parts.end());
  };
  if (target.is_absolute() || target.empty()) return false;
  prepend(target);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (resolved.empty()) return false;
      resolved.pop_back();
      continue;
    }
    resolved.push_back(part);
    fs::path here = root;
    for (const std::string& component : resolved) here /= component;
    struct stat info {};
    if (::lstat(here.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) continue;
    std::error_code error;
    const fs::path next = fs::read_symlink(here, error);
    if (error || next.is_absolute() || next.empty() || ++links > kLinkLimit) return false;
    resolved.pop_back();
    prepend(next);
  }
  return true;
}

// An item found by the walk; a file's digest comes from the file its hashing opens.
struct WalkedItem {
  std::string relative;
  Json entry;  // type and mode, a link's target, a file's size; a file's digest once hashed
};

[[noreturn]] void sealBroken(const std::string& relative) {
  throw ToolError("a sealed resource is missing, added or modified: " + relative);
}

// The manifest's entry of relative, which must be an object, or null when it has none.
const Json* sealedEntry(const Json* sealed, const std::string& relative) {
  const auto found = sealed->find(relative);
  return found != sealed->end() && found->is_object() ? &*found : nullptr;
}

// Checks a listed item against its sealed entry: the same entry, apart from a file's digest,
// which hashing checks later. An item the manifest does not hold fails at once.
void compareListed(const Json* sealed, const WalkedItem& item) {
  const Json* expected = sealedEntry(sealed, item.relative);
  if (expected == nullptr) sealBroken(item.relative);
  Json listed = item.entry;
  if (listed["type"] == "file") {
    const auto digest = expected->find("sha256");
    if (digest == expected->end() || !digest->is_string()) sealBroken(item.relative);
    listed["sha256"] = *digest;
  }
  if (listed != *expected) sealBroken(item.relative);
}

// Lists every item below folder (relative name prefix) into items, folders before their
// contents; the signature folder is left out. Files are not opened here. With sealed (the
// manifest's file list), each item is compared with it as it is listed, so the first
// difference ends the walk before any file is read.
void walk(const fs::path& root, const std::string& prefix, std::vector<WalkedItem>& items,
          bool strict, const Json* sealed) {
  for (const std::string& name : namesIn(root / prefix)) {
    const std::string relative = prefix.empty() ? name : prefix + "/" + name;
    if (relative == kSignatureFolder) continue;
    const fs::path item = root / relative;
    struct stat info {};
    if (::lstat(item.c_str(), &info) != 0) throw systemError("stat", item);
    const unsigned mode = info.st_mode & 07777;
    if (S_ISDIR(info.st_mode)) {
      if (strict && !safeMode(mode)) throw ToolError("unsafe permissions on " + relative);
      items.push_back({relative, {{"type", "directory"}, {"mode", mode}}});
    } else if (S_ISREG(info.st_mode)) {
      items.push_back(
          {relative, {{"type", "file"}, {"mode", mode}, {"size", uint64_t(info.st_size)}}});
    } else if (S_ISLNK(info.st_mode)) {
      std::error_code error;
      fs::path target = fs::read_symlink(item, error);
      if (error) throw systemError("read link", item, error.value());
      if (strict && !staysInside(root, relative, target))
        throw ToolError("link points outside the bundle: " + relative);
      items.push_back({relative, {{"type", "link"}, {"target", target.string()}}});
    } else {
      throw ToolError("unsupported item in bundle: " + relative);
    }
    if (sealed != nullptr) compareListed(sealed, items.back());
    if (S_ISDIR(info.st_mode)) walk(root, relative, items, strict, sealed);
  }
}

// Opens relative below the bundle's folder without following any link on the way, so that
// nothing swapped in since the walk leads elsewhere.
platform::FileDescriptor openBeneath(int rootFd, const std::string& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  platform::FileDescriptor fd(
      static_cast<int>(::syscall(SYS_openat2, rootFd, relative.c_str(), &how, sizeof how)));
  if (!fd.valid()) throw systemError("open", relative);
  return fd;
}

// The SHA-256 of a listed file, from one open of it: the file must still have the mode and
// size the walk found (its entry), and exactly that many bytes are read, so a file that grew
// since is refused without reading what was added.
std::string fileDigest(int rootFd, const std::string& relative, const Json& entry, bool strict) {
  platform::FileDescriptor fd = openBeneath(rootFd, relative);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw systemError("stat", relative);
  if (!S_ISREG(info.st_mode)) throw ToolError("not a regular file: " + relative);
  const unsigned mode = info.st_mode & 07777;
  if (strict && !safeMode(mode)) throw ToolError("unsafe permissions on " + relative);
  // File capabilities raise privileges like setuid does.
  if (strict && (::fgetxattr(fd.get(), "security.capability", nullptr, 0) >= 0 || errno == ERANGE))
    throw ToolError("file capabilities on " + relative);
  const uint64_t size = entry["size"].get<uint64_t>();
  if (mode != entry["mode"].get<unsigned>() || uint64_t(info.st_size) != size) sealBroken(relative);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  OpenSslPtr<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    throw ToolError("digest failed");
  thread_local std::vector<unsigned char> buffer(1 << 20);
  // One byte more than expected is asked for at the end: any byte there means the file grew.
  for (uint64_t left = size;;) {
    const size_t wanted =
        left > 0 ? static_cast<size_t>(std::min<uint64_t>(left, buffer.size())) : 1;
    ssize_t n = ::read(fd.get(), buffer.data(), wanted);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("read", relative);
    if (n == 0 && left == 0) break;
    if (n == 0 || left == 0) sealBroken(relative);
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(n));
    left -= static_cast<uint64_t>(n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  EVP_DigestFinal_ex(context.get(), digest, &digestSize);
  return hexOf(digest, digestSize);
}

// The bundle's folder, opened; with strict its mode must be safe.
platform::FileDescriptor openBundle(const fs::path& bundle, bool strict) {
  platform::FileDescriptor root(::open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (!root.valid() || ::fstat(root.get(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ToolError("not a bundle: " + bundle.string());
  if (strict && !safeMode(info.st_mode & 07777))
    throw ToolError("unsafe permissions on " + bundle.string());
  return root;
}

// The manifest's file list of the bundle as it is now: one walk, then every file opened once
// and hashed on a fixed pool of threads.
Json manifestFiles(const fs::path& bundle) {
  platform::FileDescriptor root = openBundle(bundle, false);
  std::vector<WalkedItem> items;
  walk(bundle, "", items, false, nullptr);
  std::vector<size_t> files;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].entry["type"] == "file") files.push_back(i);
  forEachIndex(files.size(), [&](size_t i) {
    WalkedItem& item = items[files[i]];
    item.entry["sha256"] = fileDigest(root.get(), item.relative, item.entry, false);
  });
  Json result = Json::object();
  for (WalkedItem& item : items) result[item.relative] = std::move(item.entry);
  return result;
}

// Checks the bundle against the manifest's file list: the listing (names, types, modes, sizes,
// link targets) first, refused at the first difference, then the digest of every file, each
// read no further than its sealed size, on a fixed pool of threads.
void checkSealedFiles(const fs::path& bundle, const Json& sealed, bool strict) {
  if (!sealed.is_object()) throw ToolError("damaged manifest");
  platform::FileDescriptor root = openBundle(bundle, strict);
  std::vector<WalkedItem> items;
  walk(bundle, "", items, strict, &sealed);
  if (items.size() != sealed.size())
    throw ToolError("a sealed resource is missing, added or modified");
  std::vector<size_t> files;
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].entry["type"] == "file") files.push_back(i);
  forEachIndex(files.size(), [&](size_t i) {
    const WalkedItem& item = items[files[i]];
    if (fileDigest(root.get(), item.relative, item.entry, strict) !=
        sealed.at(item.relative).at("sha256"))
      sealBroken(item.relative);
  });
}

// The modes of the signature folder and its files, whatever the umask: readable, and writable
// by the owner alone.
constexpr mode_t kSignatureFolderMode = 0755;
constexpr mode_t kSignatureFileMode = 0644;

void writeWhole(const fs::path& file, const std::string& bytes) {
  platform::FileDescriptor fd(::open(
      file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kSignatureFileMode));
  if (!fd.valid() || ::fchmod(fd.get(), kSignatureFileMode) != 0) throw systemError("write", file);
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw systemError("write", file);
    done += static_cast<size_t>(n);
  }
  if (::close(fd.release()) != 0) throw systemError("write", file);
}

// With strict, the signature folder and its files are refused when another user could write them.
void checkSealedMode(const fs::path& item, bool strict) {
  struct stat info {};
  if (::lstat(item.c_str(), &info) != 0) throw systemError("stat", item);
  if (strict && !safeMode(info.st_mode & 07777))
    throw ToolError("unsafe permissions on " + item.string());
}

std::string subjectTeam(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return "";
  ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index));
  unsigned char* text = nullptr;
  int length = ASN1_STRING_to_UTF8(&text, value);
  if (length < 0) return "";
  std::string team(reinterpret_cast<char*>(text), static_cast<size_t>(length));
  OPENSSL_free(text);
  return team;
}

// Whether every signer digested the manifest with SHA-256 or stronger.
bool strongDigest(CMS_ContentInfo* cms) {
  STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms);
  if (infos == nullptr || sk_CMS_SignerInfo_num(infos) == 0) return false;
  for (int i = 0; i < sk_CMS_SignerInfo_num(infos); ++i) {
    X509_ALGOR* digest = nullptr;
    CMS_SignerInfo_get0_algs(sk_CMS_SignerInfo_value(infos, i), nullptr, nullptr, &digest, nullptr);
    const int nid = digest != nullptr ? OBJ_obj2nid(digest->algorithm) : NID_undef;
    if (nid != NID_sha256 && nid != NID_sha384 && nid != NID_sha512) return false;
  }
  return true;
}

}  // namespace

void signBundle(const fs::path& bundle, const std::string& identifier,
                const fs::path& certificateFile, const fs::path& keyFile,
                const fs::path& chainFile) {
  const std::string manifest =
      Json{{"format", 1}, {"identifier", identifier}, {"files", manifestFiles(bundle)}}.dump();
  auto certificates = readCertificates(certificateFile);
  auto key = readPrivateKey(keyFile);
  OpenSslPtr<STACK_OF(X509)> chain(sk_X509_new_null());
  for (size_t i = 1; i < certificates.size(); ++i)
    sk_X509_push(chain.get(), X509_dup(certificates[i].get()));
  if (!chainFile.empty())
    for (auto& certificate : readCertificates(chainFile))
      sk_X509_push(chain.get(), certificate.release());

  OpenSslPtr<BIO> data(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  OpenSslPtr<CMS_ContentInfo> cms(CMS_sign(certificates.front().get(), key.get(), chain.get(),
                                           data.get(), CMS_DETACHED | CMS_BINARY | CMS_NOSMIMECAP));
  if (!cms) throw ToolError("signing failed");
  OpenSslPtr<BIO> out(BIO_new(BIO_s_mem()));
  if (i2d_CMS_bio(out.get(), cms.get()) != 1) throw ToolError("signing failed");
  char* bytes = nullptr;
  long size = BIO_get_mem_data(out.get(), &bytes);

  const fs::path folder = bundle / kSignatureFolder;
  std::error_code error;
  fs::remove_all(folder, error);
  if (error) throw systemError("remove", folder, error.value());
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), kSignatureFolderMode) != 0 ||
      ::chmod(folder.c_str(), kSignatureFolderMode) != 0)
    throw systemError("create", folder);
  writeWhole(folder / kManifestName, manifest);
  writeWhole(folder / kSignatureName, std::string(bytes, static_cast<size_t>(size)));
}

BundleSigner verifyBundle(const fs::path& bundle, const fs::path& anchorFile, bool strict) {
  const fs::path folder = bundle / kSignatureFolder;
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ToolError("code object is not signed at all");
  checkSealedMode(folder, strict);
  std::vector<std::string> names = namesIn(folder);
  if (names != std::vector<std::string>{kManifestName, kSignatureName})
    throw ToolError("unexpected items in the signature folder");
  for (const std::string& name : names) checkSealedMode(folder / name, strict);
  const std::string manifest = readRegularFile(folder / kManifestName, kLargestSignatureFile);
  const std::string signature = readRegularFile(folder / kSignatureName, kLargestSignatureFile);

  // One DER object and nothing after it.
  const auto* cursor = reinterpret_cast<const unsigned char*>(signature.data());
  OpenSslPtr<CMS_ContentInfo> cms(
      d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
  if (!cms || cursor != reinterpret_cast<const unsigned char*>(signature.data()) + signature.size())
    throw ToolError("damaged signature");
  OpenSslPtr<X509_STORE> store(X509_STORE_new());
  for (auto& anchor : readCertificates(anchorFile))
    if (X509_STORE_add_cert(store.get(), anchor.get()) != 1) throw ToolError("bad anchor");
  X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
  OpenSslPtr<BIO> data(BIO_new_mem_buf(manifest.data(), static_cast<int>(manifest.size())));
  if (CMS_verify(cms.get(), nullptr, store.get(), data.get(), nullptr, CMS_BINARY) != 1)
    throw ToolError("signature invalid or not from a trusted anchor");

  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  const int signerCount = signers != nullptr ? sk_X509_num(signers) : 0;
  X509* leaf = signerCount == 1 ? sk_X509_value(signers, 0) : nullptr;
  sk_X509_free(signers);
  if (leaf == nullptr) throw ToolError("expected exactly one signer");
  if (X509_check_ca(leaf) != 0 || (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) == 0 ||
      (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) == 0 ||
      (X509_get_extension_flags(leaf) & EXFLAG_KUSAGE) == 0 ||
      (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0)
    throw ToolError("signer certificate is not for code signing");
  if (!strongDigest(cms.get())) throw ToolError("signature uses a weak message digest");

  Json parsed = Json::parse(manifest, nullptr, false);
  // Compared as JSON: a format of another type is a damaged manifest, not a type error.
  if (!parsed.is_object() || !parsed.contains("format") || parsed["format"] != 1 ||
      !parsed.contains("identifier") || !parsed["identifier"].is_string() ||
      !parsed.contains("files"))
    throw ToolError("damaged manifest");
  checkSealedFiles(bundle, parsed["files"], strict);
  return {parsed["identifier"].get<std::string>(), subjectTeam(leaf)};
}

}  // namespace kiv::tools
