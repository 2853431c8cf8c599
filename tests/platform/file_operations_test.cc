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
#include "platform/files/removal.h"
#include "platform/files/shared_folder.h"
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

// Only the folder identified goes, whatever stands at its name by then; one that holds what this
// user may not remove stays whole; a removal cut short finishes when called again.
TEST(FileOperations, CheckedRemovalRemovesOnlyTheFolderIdentified) {
  testing::TemporaryDirectory dir;
  const fs::path item = dir / "item";
  auto fill = [](const fs::path& folder) {
    for (const char* file : {"a/1", "a/b/2", "3"}) writeText(folder / file, "x");
  };
  fill(item);
  const FileIdentity identity = *identityOf(item);

  // Another folder in its place: untouched.
  fs::rename(item, dir / "aside");
  fill(item);
  EXPECT_EQ(removeChecked(item, {identity}), CheckedRemoval::notTheItem);
  EXPECT_TRUE(fs::exists(item / "a/b/2"));
  fs::remove_all(item);
  // A file or a link to the folder in its place: untouched.
  writeText(item, "a file");
  EXPECT_EQ(removeChecked(item, {identity}), CheckedRemoval::notTheItem);
  fs::remove(item);
  fs::create_directory_symlink(dir / "aside", item);
  EXPECT_EQ(removeChecked(item, {identity}), CheckedRemoval::notTheItem);
  EXPECT_TRUE(fs::exists(dir / "aside/a/b/2"));
  fs::remove(item);

  // The folder itself, half removed before (a kill), then whole; nothing there is success too.
  fs::rename(dir / "aside", item);
  fs::remove_all(item / "a/b");
  EXPECT_EQ(removeChecked(item, {identity}), CheckedRemoval::removed);
  EXPECT_FALSE(fs::exists(fs::symlink_status(item)));
  EXPECT_EQ(removeChecked(item, {identity}), CheckedRemoval::removed);
}

TEST(FileOperations, CheckedRemovalKeepsAFolderHoldingWhatItMayNotRemoveWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
  testing::TemporaryDirectory dir;
  const fs::path item = dir / "item";
  writeText(item / "mine", "x");
  writeText(item / "sub/foreign", "x");
  testing::giveToUnprivilegedUser(dir.path());
  ASSERT_EQ(::lchown((item / "sub/foreign").c_str(), 65533, 65533), 0);
  const FileIdentity identity = *identityOf(item);
  EXPECT_EQ(testing::asUnprivilegedUser([&] {
              return std::string(removeChecked(item, {identity}) == CheckedRemoval::keptWhole
                                     ? "kept whole"
                                     : "not kept");
            }),
            "kept whole");
  EXPECT_TRUE(fs::exists(item / "mine"));
  EXPECT_TRUE(fs::exists(item / "sub/foreign"));
}

// Who besides this user and root may rename in a folder: its owner, or, without the sticky bit,
// whoever may write it.
TEST(SharedFolder, OthersMayRenameWhereTheyMayWriteWithoutTheStickyBitOrOwnTheFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of other users and groups";
  testing::TemporaryDirectory dir;
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;
    bool shared;
  };
  const Case cases[] = {
      {0755, 0, 0, false},     {0777, 0, 0, true},      {01777, 0, 0, false},
      {0775, 0, 65534, true},  {0775, 0, 65533, false}, {0755, 65534, 65534, true},
      {01777, 65534, 0, true}, {0770, 0, 0, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path folder = dir / std::to_string(n++);
    SCOPED_TRACE(folder.filename().string());
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.mode), 0);
    EXPECT_EQ(othersMayRenameIn(folder), c.shared);
  }
  EXPECT_TRUE(othersMayRenameIn(dir / "missing"));
}

}  // namespace
}  // namespace kiv::platform
