#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_operations.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/unprivileged_user.h"

namespace kiv::platform {
namespace {

namespace fs = std::filesystem;
using testing::permissionsOf;
using testing::writeText;

std::string removing(const fs::path& path) {
  return testing::asUnprivilegedUser([&] {
    removeRecursively(path);
    return std::string();
  });
}

TEST(FileOperations, RemovalGivesOwnFoldersWritePermissionBackWithoutFollowingLinks) {
  testing::TemporaryDirectory dir;
  const fs::path tree = dir / "tree";
  const fs::path outside = dir / "outside";
  writeText(tree / "a/b/file", "x");
  writeText(tree / "locked/file", "x");
  writeText(outside / "inner/file", "x");
  fs::create_directory_symlink("../../outside", tree / "a/folder-link");
  fs::create_symlink("../../outside/inner/file", tree / "a/file-link");
  for (const char* item : {"a/b/file", "locked/file"})
    fs::permissions(tree / item, fs::perms(0444));
  for (const char* item : {"a/b", "a", ""}) fs::permissions(tree / item, fs::perms(0555));
  fs::permissions(tree / "locked", fs::perms(0000));
  for (const fs::path& folder : {outside / "inner", outside})
    fs::permissions(folder, fs::perms(0555));
  testing::giveToUnprivilegedUser(dir.path());

  EXPECT_EQ(removing(tree), "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
  // What the links point to is neither changed nor removed.
  EXPECT_EQ(permissionsOf(outside), 0555u);
  EXPECT_EQ(permissionsOf(outside / "inner"), 0555u);
  EXPECT_TRUE(fs::exists(outside / "inner/file"));

  EXPECT_EQ(removing(dir / "missing"), "");
}

TEST(FileOperations, RemovalLeavesOtherUsersFoldersAlone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  testing::TemporaryDirectory dir;
  const fs::path tree = dir / "tree";
  writeText(tree / "foreign/file", "x");
  fs::permissions(tree / "foreign", fs::perms(0555));
  testing::giveToUnprivilegedUser(dir.path());
  ASSERT_EQ(::lchown((tree / "foreign").c_str(), 65533, 65533), 0);

  EXPECT_NE(removing(tree), "");
  EXPECT_EQ(permissionsOf(tree / "foreign"), 0555u);
  EXPECT_TRUE(fs::exists(tree / "foreign/file"));
}

}  // namespace
}  // namespace kiv::platform
