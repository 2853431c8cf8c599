#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>

#include "build_settings.h"
#include "install/install_paths.h"
#include "install/rollback_failure.h"
#include "platform/files/file_operations.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"
#include "tests/install/install_fixture.h"
#include "tests/support/unprivileged_user.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::failureKey;
using testing::kInstallKeys;
using testing::TemporaryDirectory;
using testing::writeText;

TEST(InstallPathsTarget, Rules) {
  TemporaryDirectory dir;
  fs::create_directories(dir / "apps" / "sub");
  fs::create_directories(dir / "Other.app" / "Contents");
  writeText(dir / "file", "x");
  fs::create_directory_symlink(dir / "apps", dir / "linked");
  fs::create_directories(dir / "withTarget" / "Kiv Office.app");
  fs::create_directories(dir / "withLink");
  fs::create_directories(dir / "far/deep");
  fs::create_directories(dir / "far/apps");
  fs::create_directory_symlink("far/deep", dir / "up");
  fs::create_directory_symlink(dir / "apps", dir / "withLink" / "Kiv Office.app");

  struct Case {
    fs::path parent;
    std::string productName;
    std::string expected;  // the target path, or the failure key
  };
  const std::string apps = (dir / "apps").string();
  const Case cases[] = {
      {dir / "apps", "Kiv Office", apps + "/Kiv Office.app"},
      {dir / "apps", "Kiv Office Staging", apps + "/Kiv Office Staging.app"},
      {dir.path().string() + "/apps/./", "Kiv Office", apps + "/Kiv Office.app"},
      {dir / "apps" / "sub" / "..", "Kiv Office", apps + "/Kiv Office.app"},
      {dir / "withTarget", "Kiv Office", (dir / "withTarget" / "Kiv Office.app").string()},
      {"/", "Kiv Office", "diskPermission"},
      {"relative/apps", "Kiv Office", "diskPermission"},
      {dir / "Other.app" / "Contents", "Kiv Office", "diskPermission"},
      {dir / "missing", "Kiv Office", "diskPermission"},
      {dir / "file", "Kiv Office", "diskPermission"},
      {dir / "linked", "Kiv Office", "diskPermission"},
      // The kernel reaches far/apps, not apps, through this path.
      {dir.path().string() + "/up/../apps", "Kiv Office", "diskPermission"},
      {dir / "apps", "kiv office", "diskPermission"},
      {dir / "apps", "Kiv Office ", "diskPermission"},
      {dir / "apps", "Kiv Office Beta", "diskPermission"},
      {dir / "withLink", "Kiv Office", "invalidPath"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent.string() + " | " + c.productName);
    fs::path result;
    std::string key =
        failureKey([&] { result = InstallPaths::target(c.parent, c.productName); }, kInstallKeys);
    EXPECT_EQ(key.empty() ? result.string() : key, c.expected);
  }
  if (::geteuid() != 0) {
    fs::create_directories(dir / "readonly");
    fs::permissions(dir / "readonly", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(
        failureKey([&] { InstallPaths::target(dir / "readonly", "Kiv Office"); }, kInstallKeys),
        "diskPermission");
  }
  EXPECT_EQ(InstallPaths::defaultParent(), platform::standardized(build_settings::kInstallParent));
  EXPECT_TRUE(InstallPaths::defaultParent().is_absolute());
}

// A folder above the install folder reached through the system's link (/opt -> /var/opt, a home
// below /home -> /var/home) is the system's layout where only root can change that link; the
// install folder itself as a link, a link in a folder others may write, and a folder in which,
// or above which, someone else may rename are refused.
TEST(InstallPathsTarget, LinksAboveAndFoldersSharedWithOthers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for the system's links and other users";
  TemporaryDirectory dir;
  fs::create_directories(dir / "var/opt/Applications");
  fs::create_directory_symlink("var/opt", dir / "opt");
  fs::create_directory_symlink(dir / "var/opt/Applications", dir / "LinkedApplications");
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms(0777));
  fs::create_directory_symlink(dir / "var/opt", dir / "shared/opt");
  struct Case {
    const char* why;
    std::function<fs::path()> parent;
    std::string expected;  // "" when accepted
  };
  auto folder = [&](const fs::path& path, mode_t mode, uid_t owner, gid_t group) {
    fs::create_directories(path);
    EXPECT_EQ(::chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(::chmod(path.c_str(), mode), 0);
    return path;
  };
  const Case cases[] = {
      {"a link above, in a folder of root", [&] { return dir / "opt/Applications"; }, ""},
      {"the folder itself a link", [&] { return dir / "LinkedApplications"; }, "diskPermission"},
      {"a link above, in a folder everyone may write",
       [&] { return dir / "shared/opt/Applications"; }, "diskPermission"},
      {"writable by everyone", [&] { return folder(dir / "a", 0777, 0, 0); }, "diskPermission"},
      {"writable by everyone, sticky", [&] { return folder(dir / "b", 01777, 0, 0); }, ""},
      {"writable by a group with another member", [&] { return folder(dir / "c", 0775, 0, 65534); },
       "diskPermission"},
      {"writable by a group of no other user", [&] { return folder(dir / "d", 0775, 0, 65533); },
       ""},
      {"another user's folder", [&] { return folder(dir / "e", 0755, 65534, 65534); },
       "diskPermission"},
      {"below a folder everyone may write",
       [&] {
         folder(dir / "f", 0777, 0, 0);
         return folder(dir / "f/Applications", 0755, 0, 0);
       },
       "diskPermission"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const fs::path parent = c.parent();
    EXPECT_EQ(failureKey([&] { InstallPaths::target(parent, "Kiv Office"); }, kInstallKeys),
              c.expected);
  }
}

// Replaces; the old bundle's removal reports no error.
void replace(const fs::path& staged, const fs::path& target,
             const std::function<void(const fs::path&)>& verify) {
  EXPECT_EQ(InstallPaths::replace(staged, target, verify), nullptr);
}

struct Rejected : std::runtime_error {
  Rejected() : std::runtime_error("rejected") {}
};

class InstallPathsReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    writeText(staged / "id", "new");
    target = dir / "Kiv Office.app";
  }
  void makeOld() { writeText(target / "id", "old"); }
  std::string idAt(const fs::path& bundle) {
    return platform::itemExists(bundle / "id") ? platform::readFile(bundle / "id") : "nothing";
  }

  TemporaryDirectory dir;
  fs::path staged = dir / ".kiv-office-install-ze.rerazirer-1.app";
  fs::path target;
  std::vector<fs::path> verified;
  std::function<void(const fs::path&)> accept = [this](const fs::path& p) {
    verified.push_back(p);
  };
};

TEST_F(InstallPathsReplace, SuccessPutsTheNewBundleInPlace) {
  replace(staged, target, accept);
  EXPECT_EQ(idAt(target), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
  EXPECT_EQ(verified, std::vector<fs::path>{target});

  // An update exchanges the bundles and removes the old one.
  writeText(staged / "id", "newer");
  replace(staged, target, accept);
  EXPECT_EQ(idAt(target), "newer");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
}

TEST_F(InstallPathsReplace, OldBundleWithReadOnlyFoldersIsRemovedWhole) {
  makeOld();
  writeText(target / "Contents/Resources/file", "x");
  for (const char* folder : {"Contents/Resources", "Contents"})
    fs::permissions(target / folder, fs::perms(0555));
  testing::giveToUnprivilegedUser(dir.path());
  EXPECT_EQ(testing::asUnprivilegedUser([&] {
              return InstallPaths::replace(staged, target, [](const fs::path&) {})
                         ? std::string("removal failed")
                         : std::string();
            }),
            "");
  EXPECT_EQ(idAt(target), "new");
  EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
}

TEST_F(InstallPathsReplace, OldBundleHoldingAFolderOfRootStaysWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to root inside the bundle";
  // Twenty items beside the locked folder at each level: whatever the listing order, a removal
  // without the check meets some of them before it fails on the locked one.
  makeOld();
  writeText(target / "Contents/Locked/c", "x");
  for (int i = 0; i < 20; ++i) {
    writeText(target / ("top-" + std::to_string(i)), "x");
    writeText(target / "Contents" / ("file-" + std::to_string(i)), "x");
  }
  testing::giveToUnprivilegedUser(dir.path());
  fs::permissions(target / "Contents/Locked", fs::perms(0555));
  ASSERT_EQ(::lchown((target / "Contents/Locked").c_str(), 0, 0), 0);
  EXPECT_EQ(testing::asUnprivilegedUser([&] {
              return InstallPaths::replace(staged, target, [](const fs::path&) {})
                         ? std::string("removal failed")
                         : std::string();
            }),
            "");
  EXPECT_EQ(idAt(target), "new");
  // The old bundle stays at the staged name as it was, not half removed.
  EXPECT_EQ(idAt(staged), "old");
  EXPECT_TRUE(fs::exists(staged / "Contents/Locked/c"));
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(fs::exists(staged / ("top-" + std::to_string(i)))) << i;
    EXPECT_TRUE(fs::exists(staged / "Contents" / ("file-" + std::to_string(i)))) << i;
  }
}

// Another user who may rename in the applications folder (no sticky bit) swaps a third user's
// folder into the staged name while the new bundle is verified at the target, between the swap
// and the removal of the old bundle. The installer runs as root: it removes only the bundle it
// swapped out, and the third user's folder stays whole under whatever name it then has.
TEST(InstallPathsRace, SecondUserSwappingAThirdUsersFolderIntoTheStagedNameLosesNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as three users";
  struct Case {
    const char* why;
    mode_t mode;
    gid_t group;
    bool swapped;  // whether the second user can swap the names at all
  };
  const Case cases[] = {
      {"folder writable by everyone", 0777, 0, true},
      {"folder writable by the second user's group", 0775, 65534, true},
      {"folder writable by everyone, sticky", 01777, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TemporaryDirectory dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path folder = dir / "Applications";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    const fs::path staged = folder / ".kiv-office-install-ze.rerazirer-1.app";
    const fs::path target = folder / "Kiv Office.app";
    writeText(staged / "id", "new");
    writeText(target / "id", "old");
    const fs::path documents = folder / "Documents";
    writeText(documents / "letter.txt", "third user");
    for (const fs::path& item : {documents, documents / "letter.txt"})
      ASSERT_EQ(::lchown(item.c_str(), 65533, 65533), 0);

    std::string swap;
    replace(staged, target, [&](const fs::path&) {
      swap = testing::asUnprivilegedUser([&] {
        return ::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, documents.c_str(),
                           RENAME_EXCHANGE) == 0
                   ? std::string("swapped")
                   : std::string("refused");
      });
    });
    EXPECT_EQ(swap, c.swapped ? "swapped" : "refused");
    EXPECT_EQ(platform::readFile(target / "id"), "new");
    // The third user's folder, wherever the second user put it, is whole.
    const fs::path now = c.swapped ? staged : documents;
    EXPECT_EQ(
        platform::itemExists(now / "letter.txt") ? platform::readFile(now / "letter.txt") : "",
        "third user");
  }
}

TEST_F(InstallPathsReplace, RejectedBundleIsRolledBackAndTheErrorRethrown) {
  auto reject = [](const fs::path&) { throw Rejected(); };
  EXPECT_THROW(replace(staged, target, reject), Rejected);
  EXPECT_EQ(idAt(target), "nothing");
  EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
  EXPECT_EQ(idAt(staged), "new");

  makeOld();
  EXPECT_THROW(replace(staged, target, reject), Rejected);
  EXPECT_EQ(idAt(target), "old");
  EXPECT_EQ(idAt(staged), "new");

  // A rejection that happens to carry the rollback's text is still a successful rollback.
  auto rejectAsRecovery = [](const fs::path&) { throw InstallerFailure::fromKey("recovery"); };
  try {
    replace(staged, target, rejectAsRecovery);
    ADD_FAILURE() << "no failure";
  } catch (const RollbackFailure&) {
    ADD_FAILURE() << "a rolled-back swap reported as a failed rollback";
  } catch (const InstallerFailure&) {
  }
  EXPECT_EQ(idAt(target), "old");
  EXPECT_EQ(idAt(staged), "new");
}

TEST_F(InstallPathsReplace, FailedRollbackIsRecovery) {
  // The old bundle vanishes from the staged path, so the exchange back cannot happen.
  makeOld();
  EXPECT_THROW(replace(staged, target,
                       [&](const fs::path&) {
                         fs::remove_all(staged);
                         throw Rejected();
                       }),
               RollbackFailure);
  fs::remove_all(target);
  // Something takes the staged name, so the rejected bundle cannot move back.
  writeText(staged / "id", "new");
  EXPECT_EQ(failureKey(
                [&] {
                  replace(staged, target, [&](const fs::path&) {
                    writeText(staged / "id", "intruder");
                    throw Rejected();
                  });
                },
                kInstallKeys),
            "recovery");
}

TEST_F(InstallPathsReplace, StagedOutsideTheTargetFolderChangesNothing) {
  fs::path elsewhere = dir / "sub" / "staged.app";
  writeText(elsewhere / "id", "new");
  makeOld();
  for (const fs::path& from : {elsewhere, target, dir / "." / "Kiv Office.app"}) {
    SCOPED_TRACE(from);
    EXPECT_EQ(failureKey([&] { replace(from, target, accept); }, kInstallKeys), "invalidPath");
  }
  EXPECT_EQ(idAt(target), "old");
  EXPECT_EQ(idAt(elsewhere), "new");
  EXPECT_TRUE(verified.empty());
}

TEST_F(InstallPathsReplace, MissingStagedBundleIsDiskPermission) {
  fs::remove_all(staged);
  EXPECT_EQ(failureKey([&] { replace(staged, target, accept); }, kInstallKeys), "diskPermission");
  makeOld();
  EXPECT_EQ(failureKey([&] { replace(staged, target, accept); }, kInstallKeys), "diskPermission");
  EXPECT_EQ(idAt(target), "old");
}

TEST(FileOperations, ExclusiveRenameRefusesAnExistingDestination) {
  TemporaryDirectory dir;
  writeText(dir / "a", "a");
  writeText(dir / "b", "b");
  EXPECT_THROW(platform::renameExclusively(dir / "a", dir / "b"), std::system_error);
  EXPECT_EQ(platform::readFile(dir / "b"), "b");
  platform::renameExchanging(dir / "a", dir / "b");
  EXPECT_EQ(platform::readFile(dir / "a"), "b");
  EXPECT_EQ(platform::readFile(dir / "b"), "a");
}

}  // namespace
}  // namespace kiv
