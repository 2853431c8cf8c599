#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "platform/files/file_operations.h"
#include "platform/process/process.h"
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

// Every item below tree, relative, links themselves.
std::vector<std::string> itemsBelow(const fs::path& tree) {
  std::vector<std::string> items;
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    items.push_back(entry.path().lexically_relative(tree).string());
  std::sort(items.begin(), items.end());
  return items;
}

// A tree holding one item this user cannot remove is found out before anything is removed and
// stays whole; a tree of this user's own goes, read-only and unreadable folders included.
TEST(FileOperations, RemovalIsAllOrNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make items of other users and mounts";
  struct Case {
    const char* name;
    std::function<bool(const fs::path& tree)> block;  // false: not possible here
    bool removed;
  };
  const std::vector<Case> cases = {
      {"own read-only and unreadable folders",
       [](const fs::path& tree) {
         fs::permissions(tree / "m/n", fs::perms(0000));
         fs::permissions(tree / "m", fs::perms(0555));
         return true;
       },
       true},
      {"a folder of root, mode 0555",
       [](const fs::path& tree) {
         fs::permissions(tree / "m/n", fs::perms(0555));
         return ::lchown((tree / "m/n").c_str(), 0, 0) == 0;
       },
       false},
      {"a file of another user",
       [](const fs::path& tree) { return ::lchown((tree / "z/last").c_str(), 65533, 65533) == 0; },
       false},
      {"a mount",
       [](const fs::path& tree) {
         return runProcess("/bin/mount", {"-t", "tmpfs", "none", (tree / "m/n").string()})
                    .exitStatus == 0;
       },
       false},
      {"an immutable file",
       [](const fs::path& tree) {
         FileDescriptor file(::open((tree / "z/last").c_str(), O_RDONLY | O_CLOEXEC));
         int flags = 0;
         if (::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
         flags |= FS_IMMUTABLE_FL;
         return ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory dir;
    const fs::path tree = dir / "tree";
    for (const char* file : {"a/1", "a/2", "b/c/3", "m/n/4", "z/last"}) writeText(tree / file, "x");
    testing::giveToUnprivilegedUser(dir.path());
    if (!c.block(tree)) {
      std::printf("skipped \"%s\": not possible on this file system\n", c.name);
      continue;
    }
    const std::vector<std::string> before = itemsBelow(tree);
    const std::string result = testing::asUnprivilegedUser(
        [&] { return std::string(removeEntirely(tree) ? "removed" : "kept"); });
    if (c.removed) {
      EXPECT_EQ(result, "removed");
      EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    } else {
      EXPECT_EQ(result, "kept");
      EXPECT_EQ(itemsBelow(tree), before);
    }
    // Undone, so that the temporary folder goes.
    if (isMountPoint(tree / "m/n")) runProcess("/bin/umount", {"-l", (tree / "m/n").string()});
    FileDescriptor file(::open((tree / "z/last").c_str(), O_RDONLY | O_CLOEXEC));
    int none = 0;
    if (file.valid()) ::ioctl(file.get(), FS_IOC_SETFLAGS, &none);
  }
}

}  // namespace
}  // namespace kiv::platform
