/*
 * Tests how NativeInstaller reads an installed bundle's Info.plist and judges it against an
 * InstallConfiguration, in exact mode (verify with true) and in comparison mode (false or
 * checkInstalledCopy). Each test builds bundles through the InstallInstallFixture helpers, signs
 * them with the fixture's identity_, and maps whatever verify throws to a key with failureKey,
 * where an empty key means the bundle passed. The cases cover XML and binary plists, unreadable or
 * malformed metadata, build-number ordering, signature and architecture checks, thread use while
 * the external tools run, and paths through symbolic links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <system_error>

#include "install/native_installer.h"
#include "platform/plist/property_list.h"
#include "tests/install/install_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::BundleContents;
using testing::failureKey;
using testing::kInstallKeys;
using testing::writeText;

// Info.plist of the sample bundle in the binary encoding, CFBundleVersion the integer 317.
const unsigned char kBinaryInfo[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd4, 0x01, 0x03, 0x05, 0x07, 0x02, 0x04,
    0x06, 0x08, 0x5f, 0x10, 0x12, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x49, 0x64,
    0x65, 0x6e, 0x74, 0x69, 0x66, 0x69, 0x65, 0x72, 0x5c, 0x7a, 0x65, 0x2e, 0x72, 0x65, 0x72,
    0x61, 0x7a, 0x69, 0x72, 0x65, 0x72, 0x5f, 0x10, 0x1a, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64,
    0x6c, 0x65, 0x53, 0x68, 0x6f, 0x72, 0x74, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x53,
    0x74, 0x72, 0x69, 0x6e, 0x67, 0x55, 0x31, 0x2e, 0x34, 0x2e, 0x32, 0x5f, 0x10, 0x0f, 0x43,
    0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x56, 0x65, 0x72, 0x73, 0x69, 0x6f, 0x6e, 0x11,
    0x01, 0x3d, 0x5f, 0x10, 0x12, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x45, 0x78,
    0x65, 0x63, 0x75, 0x74, 0x61, 0x62, 0x6c, 0x65, 0x5a, 0x6b, 0x69, 0x76, 0x2d, 0x6f, 0x66,
    0x66, 0x69, 0x63, 0x65, 0x08, 0x11, 0x26, 0x33, 0x50, 0x56, 0x68, 0x6b, 0x80, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8b};

// A binary Info.plist whose CFBundleVersion is the integer 2^63, stored in 16 bytes as the
// encoding does for values beyond the signed 64-bit range.
const unsigned char kBinaryHugeBuild[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd2, 0x01, 0x03, 0x02, 0x04, 0x5f, 0x10,
    0x12, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x49, 0x64, 0x65, 0x6e, 0x74, 0x69,
    0x66, 0x69, 0x65, 0x72, 0x5c, 0x7a, 0x65, 0x2e, 0x72, 0x65, 0x72, 0x61, 0x7a, 0x69, 0x72,
    0x65, 0x72, 0x5f, 0x10, 0x0f, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x56, 0x65,
    0x72, 0x73, 0x69, 0x6f, 0x6e, 0x14, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x0d, 0x22, 0x2f, 0x41, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x52};

// Every test gets a temporary dir_ and a signing identity_ from the fixture; bundles live under
// dir_.
class BundleVerification : public testing::InstallFixture {
 protected:
  // Writes a package file first so configurationFor has something to describe, then copies every
  // field of that base configuration except the architecture, which defaults to the host's, and
  // the fixed leading and trailing arguments.
  InstallConfiguration configuration(const std::string& arch = testing::hostConfigurationArch()) {
    writeText(dir_ / "package.dmg", "package");
    InstallConfiguration base = testing::configurationFor(dir_ / "package.dmg");
    return InstallConfiguration(1, "production", "stable", arch, base.appId(), base.productName(),
                                base.productVersion(), base.buildNumber(), base.gitSha(),
                                base.teamId(), base.installerURL(), base.sizeBytes(), base.sha256(),
                                "");
  }
};

TEST_F(BundleVerification, MetadataReadsXmlAndBinaryPropertyLists) {
  // The XML plist is read first, then the same file is overwritten in binary form, so both results
  // come from one bundle.
  fs::path bundle = signedBundle(dir_ / "Kiv Office.app", {.versionXml = "<integer>317</integer>"});
  platform::PropertyListValue xml = NativeInstaller::metadata(bundle);
  writeText(bundle / "Contents" / "Info.plist",
            std::string(reinterpret_cast<const char*>(kBinaryInfo), sizeof kBinaryInfo));
  platform::PropertyListValue binary = NativeInstaller::metadata(bundle);
  // Both encodings must yield the same values; the build stays an integer kind whose text is the
  // decimal digits.
  for (const auto* info : {&xml, &binary}) {
    EXPECT_EQ(info->find("CFBundleIdentifier")->text, "ze.rerazirer");
    EXPECT_EQ(info->find("CFBundleVersion")->kind, platform::PropertyListValue::Kind::integer);
    EXPECT_EQ(info->find("CFBundleVersion")->text, "317");
    EXPECT_EQ(info->find("CFBundleExecutable")->text, "kiv-office");
  }
  // The binary form passes the exact mode once signed.
  testing::signBundle(bundle, identity_);
  EXPECT_NO_THROW(NativeInstaller::verify(bundle, configuration(), true));

  // An integer beyond the signed range keeps its value, and is newer than any build.
  writeText(bundle / "Contents" / "Info.plist",
            std::string(reinterpret_cast<const char*>(kBinaryHugeBuild), sizeof kBinaryHugeBuild));
  // The 16-byte integer comes back as its full unsigned decimal, not wrapped to a negative number.
  EXPECT_EQ(NativeInstaller::metadata(bundle).find("CFBundleVersion")->text, "9223372036854775808");
  testing::signBundle(bundle, identity_);
  // As a build number it exceeds 317, so the comparison refuses it as newer.
  EXPECT_EQ(
      failureKey([&] { NativeInstaller::verify(bundle, configuration(), false); }, kInstallKeys),
      "newer");
}

TEST_F(BundleVerification, MetadataErrors) {
  fs::path bundle = dir_ / "Kiv Office.app";
  // No Info.plist exists yet, so reading fails at the file level.
  EXPECT_THROW(NativeInstaller::metadata(bundle), std::system_error);
  writeText(bundle / "Contents" / "Info.plist", "this is no property list");
  // The file exists but does not parse as any property list.
  EXPECT_THROW(NativeInstaller::metadata(bundle), platform::PropertyListError);
  writeText(bundle / "Contents" / "Info.plist",
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array>"
            "</plist>");
  // The list parses, but its root is an array rather than a dictionary, so the package itself is
  // rejected.
  EXPECT_EQ(failureKey([&] { NativeInstaller::metadata(bundle); }, kInstallKeys), "invalidPackage");

  // Only a regular file of a sane size is read: a pipe would block, a device never end.
  const fs::path info = bundle / "Contents" / "Info.plist";
  // Each entry puts something at the Info.plist path that is not a small regular file.
  const std::vector<std::pair<const char*, std::function<void()>>> unreadable = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(info.c_str(), 0600), 0); }},
      {"link to an endless device", [&] { fs::create_symlink("/dev/zero", info); }},
      {"folder", [&] { fs::create_directory(info); }},
      {"larger than 16 MiB",
       [&] {
         writeText(info, "");
         // One byte past the bound: 16u << 20 is 16777216, so the file is 16777217 bytes.
         fs::resize_file(info, (16u << 20) + 1);
       }},
  };
  for (const auto& [why, make] : unreadable) {
    SCOPED_TRACE(why);
    // Clears what the previous case left (pipe, link, folder or file) so make can create its own.
    fs::remove_all(info);
    make();
    EXPECT_THROW(NativeInstaller::metadata(bundle), std::system_error);
  }
}

TEST_F(BundleVerification, VersionIdentityAndExecutableRules) {
  struct Case {
    const char* why;
    BundleContents contents;
    bool exact;
    const char* expected;  // "" when the bundle passes
  };
  // Across the table, identifier mismatches fail in both modes, while the short version,
  // executable name and a "+317" string fail only in exact mode. In comparison a missing or
  // non-numeric build, or one above 317 including 2^63 and 2^64-1, counts as newer.
  const Case cases[] = {
      {"exact release", {}, true, ""},
      {"build as a plist integer", {.versionXml = "<integer>317</integer>"}, true, ""},
      {"build with a plus sign is no exact match",
       {.versionXml = "<string>+317</string>"},
       true,
       "invalidPackage"},
      {"missing build, exact", {.versionXml = ""}, true, "invalidPackage"},
      {"missing build counts as the largest", {.versionXml = ""}, false, "newer"},
      {"equal build", {}, false, ""},
      {"plus sign parses", {.versionXml = "<string>+317</string>"}, false, ""},
      {"older build", {.versionXml = "<string>-5</string>"}, false, ""},
      {"newer build", {.versionXml = "<integer>318</integer>"}, false, "newer"},
      {"build that is no number", {.versionXml = "<string>31a</string>"}, false, "newer"},
      {"build beyond 64 bits",
       {.versionXml = "<string>9223372036854775808</string>"},
       false,
       "newer"},
      {"negative integer build", {.versionXml = "<integer>-5</integer>"}, false, ""},
      {"largest signed integer build",
       {.versionXml = "<integer>9223372036854775807</integer>"},
       false,
       "newer"},
      {"integer build of 2^63 is not negative",
       {.versionXml = "<integer>9223372036854775808</integer>"},
       false,
       "newer"},
      {"largest unsigned integer build is not -1",
       {.versionXml = "<integer>18446744073709551615</integer>"},
       false,
       "newer"},
      {"integer build of 2^63, exact",
       {.versionXml = "<integer>9223372036854775808</integer>"},
       true,
       "invalidPackage"},
      {"other short version, exact", {.shortVersion = "1.4.3"}, true, "invalidPackage"},
      {"short version unchecked when comparing", {.shortVersion = "1.4.3"}, false, ""},
      {"executable name with a slash",
       {.executableName = "MacOS/kiv-office"},
       true,
       "invalidPackage"},
      {"empty executable name", {.executableName = ""}, true, "invalidPackage"},
      {"executable unchecked when comparing", {.executableName = "a/b"}, false, ""},
      {"other identifier", {.identifier = "ze.rerazirer.staging"}, false, "invalidPackage"},
  };
  const InstallConfiguration config = configuration();
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each case gets its own folder b0, b1 and so on, so no bundle overwrites another.
    fs::path bundle =
        signedBundle(dir_ / ("b" + std::to_string(index++)) / "Kiv Office.app", c.contents);
    EXPECT_EQ(failureKey([&] { NativeInstaller::verify(bundle, config, c.exact); }, kInstallKeys),
              c.expected);
    if (!c.exact) {
      // The check before the download refuses an installed copy exactly as the comparison does.
      EXPECT_EQ(
          failureKey([&] { NativeInstaller::checkInstalledCopy(bundle, config); }, kInstallKeys),
          c.expected);
    }
  }
  // A path with nothing installed is no reason to refuse.
  EXPECT_EQ(failureKey([&] { NativeInstaller::checkInstalledCopy(dir_ / "none.app", config); },
                       kInstallKeys),
            "")
      << "nothing installed";
}

TEST_F(BundleVerification, ToolChecksFailWithDiskPermission) {
  const InstallConfiguration config = configuration();
  // The executable is built for this machine; the other architecture is missing.
  fs::path bundle = signedBundle(dir_ / "arch" / "Kiv Office.app");
  // Picks whichever of x64 and arm64 the host is not, so the single-architecture executable lacks
  // it.
  const char* otherArch = testing::hostConfigurationArch() == "x64" ? "arm64" : "x64";
  EXPECT_EQ(failureKey([&] { NativeInstaller::verify(bundle, configuration(otherArch), true); },
                       kInstallKeys),
            "diskPermission");
  // The architecture is checked only in exact mode; the comparison lets the same bundle pass.
  EXPECT_EQ(failureKey([&] { NativeInstaller::verify(bundle, configuration(otherArch), false); },
                       kInstallKeys),
            "");

  // A second identity under another team, used to sign one bundle so its signature is valid but
  // foreign.
  testing::SigningIdentity otherTeam = testing::makeSigningIdentity(dir_ / "keys", "OTHERTEAM1");
  fs::path foreign = signedBundle(dir_ / "team" / "Kiv Office.app");
  testing::signBundle(foreign, otherTeam);
  fs::path renamed = signedBundle(dir_ / "id" / "Kiv Office.app", {}, "ze.other");
  fs::path unsigned_ = dir_ / "unsigned" / "Kiv Office.app";
  testing::writeBundle(unsigned_, {.executableSource = KIV_SAMPLE_APP});
  // A foreign team, another identifier and no signature at all fail with the same key in both
  // modes, so the signature checks do not depend on the version mode.
  for (const fs::path& rejected : {foreign, renamed, unsigned_}) {
    SCOPED_TRACE(rejected.parent_path().filename());
    EXPECT_EQ(failureKey([&] { NativeInstaller::verify(rejected, config, true); }, kInstallKeys),
              "diskPermission");
    EXPECT_EQ(failureKey([&] { NativeInstaller::verify(rejected, config, false); }, kInstallKeys),
              "diskPermission");
  }
}

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  // Reads the whole file; a file that cannot be opened gives an empty string.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The number of threads of a process, as /proc says it.
std::string threadsLine(const std::string& status) {
  const size_t at = status.find("Threads:");
  // For "Name:\tx\nThreads:\t3\n" this gives "Threads:\t3". Without a following newline, find
  // returns npos and substr takes the rest of the text. A status without the field gives "".
  return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
}

// The signature and policy checks run at once, as two child processes of the calling thread:
// verification starts no thread of its own beside the pool's.
TEST_F(BundleVerification, SignatureAndPolicyRunAsProcessesWithoutAThreadOfTheirOwn) {
  const fs::path bundle = signedBundle(dir_ / "Applications" / "Kiv Office.app");
  // Each stand-in notes how many threads its parent, the verifying process, has meanwhile.
  for (const char* tool : {"codesign", "spctl"}) {
    // Each script copies its parent's Threads line into a file named after itself plus ".threads";
    // grep keeps the line's newline.
    writeText(dir_ / tool, "#!/bin/sh\ngrep '^Threads:' /proc/$PPID/status > \"$0.threads\"\n");
    fs::permissions(dir_ / tool, fs::perms(0755));
  }
  // Resolves any tool path to the file of the same name in dir_, so verify runs these scripts.
  const ToolLocation tools = [&](const std::string& path) {
    return dir_ / fs::path(path).filename();
  };
  // The count is taken just before verify, so any thread verify added while its children ran would
  // make the recorded lines differ.
  const std::string before = threadsLine(textOf("/proc/self/status"));
  NativeInstaller::verify(bundle, configuration(), /*exactVersion=*/false, tools);
  // Appends the newline grep kept, to match the line threadsLine cut off.
  EXPECT_EQ(textOf(dir_ / "codesign.threads"), before + "\n");
  EXPECT_EQ(textOf(dir_ / "spctl.threads"), before + "\n");
}

TEST_F(BundleVerification, PathThroughSymbolicLinkIsRefusedBeforeReading) {
  fs::path bundle = signedBundle(dir_ / "real" / "Kiv Office.app");
  // The link replaces a parent folder, not the bundle itself, and verify still refuses the path
  // before reading anything.
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_EQ(
      failureKey(
          [&] { NativeInstaller::verify(dir_ / "link" / "Kiv Office.app", configuration(), true); },
          kInstallKeys),
      "invalidPath");
}

}  // namespace
}  // namespace kiv
