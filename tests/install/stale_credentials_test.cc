/*
 * Tests NativeInstaller::clearStaleCredentialsIfFreshInstall against a temporary home folder. On a
 * fresh install it deletes token files from <home>/Library/Application
 * Support/<product>/credentials, matching their exact names and their ".tmp.<suffix>" leftovers,
 * and then removes that folder once it is empty. On an update it touches nothing. A bad product
 * name, a file where the folder should be, or a folder reached through a link is refused with an
 * install failure key.
 */
#include <gtest/gtest.h>

#include <set>

#include "install/native_installer.h"
#include "tests/install/install_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::failureKey;
using testing::kInstallKeys;
using testing::TemporaryDirectory;
using testing::writeText;

// Collects the entry names of one folder without recursing, as a set so the comparison ignores
// order.
std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.insert(entry.path().filename().string());
  return names;
}

class StaleCredentials : public ::testing::Test {
 protected:
  // Builds the path the method is expected to clear, from the fixture's home and the product name.
  fs::path credentials(const std::string& product = "Kiv Office") {
    return dir / "home" / "Library" / "Application Support" / product / "credentials";
  }
  // existed false stands for a fresh install, the only case in which anything is removed.
  void clear(bool existed = false, const std::string& product = "Kiv Office") {
    NativeInstaller::clearStaleCredentialsIfFreshInstall(existed, dir / "home", product);
  }
  TemporaryDirectory dir;
};

TEST_F(StaleCredentials, RemovesTokenFilesAndTheEmptiedFolder) {
  for (const char* name : {"kiv-office.refresh-token", "kiv-office.apple-pending",
                           "kiv-office.refresh-token.tmp.1", "kiv-office.apple-pending.tmp.x"})
    writeText(credentials() / name, "secret");
  // A leftover that is a non-empty folder is removed as well, so the credentials folder ends up
  // empty and can go.
  fs::create_directories(credentials() / "kiv-office.refresh-token.tmp.dir" / "inner");
  clear();
  EXPECT_FALSE(fs::exists(credentials()));
  // Only the credentials folder disappears; the product folder above it stays.
  EXPECT_TRUE(fs::is_directory(credentials().parent_path()));
}

TEST_F(StaleCredentials, KeepsEverythingElse) {
  for (const char* name : {"kiv-office.refresh-token", "kiv-office.refresh-token.tmp",
                           "Kiv-office.apple-pending", "kiv-office.refresh-token.old", "notes"})
    writeText(credentials() / name, "x");
  clear();
  // Matching is exact and case-sensitive, so ".tmp" with no suffix, a capitalised name, another
  // suffix and unrelated files all survive.
  EXPECT_EQ(namesIn(credentials()),
            (std::set<std::string>{"kiv-office.refresh-token.tmp", "Kiv-office.apple-pending",
                                   "kiv-office.refresh-token.old", "notes"}));
}

TEST_F(StaleCredentials, UpdateExaminesNothing) {
  writeText(credentials() / "kiv-office.refresh-token", "x");
  // With existed true the product name is not checked, so a name that would otherwise fail passes
  // without error.
  EXPECT_NO_THROW(clear(true, "Not A Product"));
  EXPECT_TRUE(fs::exists(credentials() / "kiv-office.refresh-token"));
}

TEST_F(StaleCredentials, Refusals) {
  // failureKey gives the key of the install failure the call raises, or "" when it raises none;
  // the lowercase product name yields invalidPackage.
  EXPECT_EQ(failureKey([&] { clear(false, "kiv office"); }, kInstallKeys), "invalidPackage");
  // Missing folder: nothing to do.
  EXPECT_EQ(failureKey([&] { clear(false, "Kiv Office Staging"); }, kInstallKeys), "");

  // A regular file in place of the credentials folder is refused, not deleted.
  writeText(credentials(), "a file");
  EXPECT_EQ(failureKey([&] { clear(); }, kInstallKeys), "invalidPath");

  // A folder reached through a link keeps its files.
  writeText(dir / "elsewhere" / "credentials" / "kiv-office.refresh-token", "x");
  fs::create_directories(credentials("Kiv Office Staging").parent_path().parent_path());
  // Here the link is the product folder, one level above credentials, and the call is still
  // refused.
  fs::create_directory_symlink(dir / "elsewhere", credentials("Kiv Office Staging").parent_path());
  EXPECT_EQ(failureKey([&] { clear(false, "Kiv Office Staging"); }, kInstallKeys), "invalidPath");
  EXPECT_TRUE(fs::exists(dir / "elsewhere" / "credentials" / "kiv-office.refresh-token"));
}

}  // namespace
}  // namespace kiv
