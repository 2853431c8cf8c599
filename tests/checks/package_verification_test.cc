/*
 * Checks verifyDownload against files whose size and SHA-256 digest it is told to expect through
 * an InstallConfiguration built by expecting(). The file must match both exactly; a mismatch, a
 * link or a folder gives an InstallerFailure with the invalidPackage message, while errors from
 * opening or reading the file come out as std::system_error with their errno. patterned() and
 * digestOf() produce the contents and the expected digest, and write() puts each variant in place
 * before the call.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "build_settings.h"
#include "checks/package_verification.h"
#include "config/install_configuration.h"
#include "config/installer_failure.h"
#include "locale/localized.h"
#include "platform/files/sha256.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Deterministic, varying bytes: byte i is the low 8 bits of (i * 7919) >> 5, so i = 1 gives 247
// and i = 2 gives 494, stored as 238.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

std::string digestOf(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finalHex();
}

// Only size and digest vary between tests; every other field is a fixed value.
InstallConfiguration expecting(int64_t size, const std::string& sha256) {
  return InstallConfiguration(
      1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office", "1.4.2", 317,
      std::string(40, 'a'), "R7XW2KQ9LD",
      std::string("https://") + build_settings::kDownloadHostProduction + "/x.dmg", size, sha256,
      "");
}

void write(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(VerifyDownloadTest, AcceptsOnlyTheExactFile) {
  testing::TemporaryDirectory folder;
  const fs::path file = folder / "package.dmg";
  // Whole multiples of the 1 MiB read, a short last read, and a single byte.
  for (size_t size : {size_t{1}, size_t{3} << 20, (size_t{2} << 20) + 5}) {
    SCOPED_TRACE(size);
    const std::string good = patterned(size);
    const auto configuration = expecting(static_cast<int64_t>(size), digestOf(good));
    write(file, good);
    EXPECT_NO_THROW(verifyDownload(configuration, file));

    std::string tampered = good;
    // Flips the lowest bit of the middle byte; for size 1 that is byte 0.
    tampered[size / 2] ^= 1;
    struct Case {
      const char* reason;
      std::string bytes;
    };
    // Each variant must be refused with the invalidPackage text; for size 1, "one byte less" is an
    // empty file.
    for (const auto& c : {Case{"one byte changed", tampered}, Case{"one byte more", good + "x"},
                          Case{"one byte less", good.substr(0, size - 1)}}) {
      SCOPED_TRACE(c.reason);
      write(file, c.bytes);
      try {
        verifyDownload(configuration, file);
        ADD_FAILURE() << "accepted";
      } catch (const InstallerFailure& failure) {
        EXPECT_EQ(failure.message(), L("invalidPackage"));
      }
    }
  }
}

TEST(VerifyDownloadTest, SizeIsCheckedBeforeOpeningAndFileErrorsPassUnchanged) {
  testing::TemporaryDirectory folder;
  const fs::path file = folder / "package.dmg";
  write(file, "abc");
  fs::permissions(file, fs::perms::none);
  const bool unreadable = !std::ifstream(file).is_open();  // root reads anyway

  // The expected size 4 differs from the 3 bytes on disk, and the refusal comes even for an
  // unreadable file, so size is compared before the file is opened.
  EXPECT_THROW(verifyDownload(expecting(4, digestOf("abcd")), file), InstallerFailure);
  if (unreadable) {
    try {
      // With the size matching, the read is attempted and its EACCES reaches the caller unchanged.
      verifyDownload(expecting(3, digestOf("abc")), file);
      ADD_FAILURE() << "read an unreadable file";
    } catch (const std::system_error& error) {
      EXPECT_EQ(error.code().value(), EACCES);
    }
  }
  try {
    verifyDownload(expecting(3, digestOf("abc")), folder / "missing.dmg");
    ADD_FAILURE() << "accepted a missing file";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

TEST(VerifyDownloadTest, OnlyARegularFileItselfCanBeThePackage) {
  testing::TemporaryDirectory folder;
  const std::string good = patterned(1000);
  const auto configuration = expecting(1000, digestOf(good));
  write(folder / "real.dmg", good);
  fs::create_symlink(folder / "real.dmg", folder / "link.dmg");
  fs::create_directory(folder / "folder.dmg");
  // A link to the good file and a folder are both refused, although the link's target would pass.
  for (const char* name : {"link.dmg", "folder.dmg"}) {
    SCOPED_TRACE(name);
    try {
      verifyDownload(configuration, folder / name);
      ADD_FAILURE() << "accepted";
    } catch (const InstallerFailure& failure) {
      EXPECT_EQ(failure.message(), L("invalidPackage"));
    }
  }
  EXPECT_NO_THROW(verifyDownload(configuration, folder / "real.dmg"));
  try {
    // Hashing through the link fails with ELOOP instead of following it to real.dmg.
    platform::sha256OfFile(folder / "link.dmg");
    ADD_FAILURE() << "followed the link";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ELOOP);
  }
}

}  // namespace
}  // namespace kiv
