// The clean-up of an installation that ended without its own: only what its record proves to be
// the installer's goes, and never while that installation still runs.
#include "install/work_folder.h"

#include <gtest/gtest.h>

#include "install/native_installer.h"
#include "platform/files/file_operations.h"
#include "platform/files/removal.h"
#include "tests/install/install_fixture.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::writeText;

// Every staged name in these tests begins with this prefix, and finish hands the same prefix to
// finishAbandoned together with parent.
constexpr const char* kPrefix = ".kiv-office-install-ze.rerazirer-";

class AbandonedWorkFolder : public testing::InstallFixture {
 protected:
  // The base setup runs first, then parent is created inside its dir_, so each test has an
  // existing folder to stage into.
  void SetUp() override {
    InstallFixture::SetUp();
    fs::create_directories(parent);
  }
  // staged("a") gives parent/<prefix>a.app, the name form the clean-up is checked against here.
  fs::path staged(const std::string& name) const { return parent / (kPrefix + name + ".app"); }
  void finish() { WorkFolder::finishAbandoned(parent, kPrefix, standardToolLocation); }

  fs::path parent = dir_ / "Applications";
};

TEST_F(AbandonedWorkFolder, GoesOnlyOnceItsInstallationHasEnded) {
  fs::path work;
  {
    // live's scope stands for a running installation: inside it the clean-up changes nothing, and
    // after it the work folder and the staged copy are both gone.
    WorkFolder live;
    work = live.path();
    live.createStagedCopy(staged("a"));
    writeText(staged("a") / "Contents/partial", "half");
    finish();  // the record is held: the installation still runs
    EXPECT_TRUE(fs::exists(work / "attempt"));
    EXPECT_TRUE(fs::exists(staged("a") / "Contents/partial"));
  }
  // Once live has been destroyed, the same call removes the work folder and the staged copy with
  // its partial contents.
  finish();
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(staged("a")));
}

// Each case leaves a finished attempt whose record names a staged item, runs the clean-up, and
// checks which of the staged name and the work folder are gone.
TEST_F(AbandonedWorkFolder, TouchesOnlyTheItemsItsRecordProves) {
  struct Case {
    const char* why;
    std::function<void(WorkFolder&, const fs::path& staged)> attempt;
    bool stagedGoes;
    bool workGoes;
  };
  const fs::path target = parent / "Kiv Office.app";
  const Case cases[] = {
      {"the staged name now holds another folder",
       [](WorkFolder& work, const fs::path& item) {
         // The real staged copy is moved aside and a new folder holding a file takes its name;
         // what sits there is not the copy the record names, so it stays while the work folder
         // goes.
         work.createStagedCopy(item);
         fs::rename(item, item.string() + ".moved");
         writeText(item / "mine", "keep");
       },
       false, true},
      {"the bundle swapped out before its successor was verified at the target",
       [&](WorkFolder& work, const fs::path& item) {
         // After the exchange, the staged name holds the old bundle and target holds the new copy;
         // without noteVerified, the old bundle at the staged name stays.
         writeText(target / "old", "old");
         work.createStagedCopy(item);
         work.noteReplaced(target);
         platform::renameExchanging(item, target);
       },
       false, true},
      {"the bundle swapped out after its successor was verified",
       [&](WorkFolder& work, const fs::path& item) {
         writeText(target / "old", "old");
         work.createStagedCopy(item);
         work.noteReplaced(target);
         platform::renameExchanging(item, target);
         // With noteVerified recorded, the old bundle left at the staged name is removed as well.
         work.noteVerified();
       },
       true, true},
      {"a staged copy in another folder",
       [&](WorkFolder& work, const fs::path&) {
         // The copy is staged outside parent under the same prefix and the work folder of such an
         // attempt stays; stagedGoes is true only because item is never created in this case.
         const fs::path elsewhere = dir_ / "Other" / (std::string(kPrefix) + "x.app");
         fs::create_directories(elsewhere.parent_path());
         work.createStagedCopy(elsewhere);
       },
       true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Clears target between cases, since the two swap cases write target/old and leave a bundle
    // there.
    fs::remove_all(target);
    // ++n gives each case its own staged name, <prefix>1.app to <prefix>4.app, so no case meets
    // another's leftovers.
    const fs::path item = staged(std::to_string(++n));
    fs::path work;
    {
      WorkFolder attempt;
      work = attempt.path();
      c.attempt(attempt, item);
    }
    finish();
    // symlink_status looks at the entry itself without following links, so anything at the staged
    // name counts as still there.
    EXPECT_EQ(!fs::exists(fs::symlink_status(item)), c.stagedGoes);
    EXPECT_EQ(!fs::exists(work), c.workGoes);
  }
}

// Work folders in tmp() that have no record: one holding only an empty subfolder is removed, one
// holding a file stays, and one whose name lacks the form of the other two stays although it is
// empty.
TEST_F(AbandonedWorkFolder, FoldersWithoutARecordGoOnlyWhenEmpty) {
  const fs::path empty = tmp() / "kiv-install-0A1B2C3D-0000-4000-8000-00000000000A";
  const fs::path used = tmp() / "kiv-install-0A1B2C3D-0000-4000-8000-00000000000B";
  const fs::path named = tmp() / "kiv-install-not-a-uuid";
  fs::create_directories(empty / "volume");
  writeText(used / "volume" / "notes", "keep");
  fs::create_directories(named);
  finish();
  EXPECT_FALSE(fs::exists(empty));
  EXPECT_TRUE(fs::exists(used / "volume" / "notes"));
  EXPECT_TRUE(fs::exists(named));
}

// removeRecursively must stop with EBUSY at a mounted volume rather than delete through it into
// the image's contents; once the volume is detached, the same folder is removed.
TEST_F(AbandonedWorkFolder, RemovalNeverEntersAMount) {
  const fs::path source = dir_ / "source";
  writeText(source / "Kiv Office.app/Contents/readme", "mounted");
  const fs::path image = dir_ / "image.dmg";
  testing::makeDiskImage(source, image);
  const fs::path work = dir_ / "work";
  fs::create_directories(work);
  writeText(work / "beside", "x");
  NativeInstaller::run("/usr/bin/hdiutil",
                       {"attach", "-mountpoint", (work / "volume").string(), image.string()});
  EXPECT_TRUE(platform::isMountPoint(work / "volume"));
  try {
    platform::removeRecursively(work);
    // Reached only if removeRecursively returned without throwing.
    ADD_FAILURE() << "removed through a mount";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), EBUSY);
  }
  // The refused removal leaves the mounted contents as they were.
  EXPECT_TRUE(fs::exists(work / "volume/Kiv Office.app/Contents/readme"));
  NativeInstaller::run("/usr/bin/hdiutil", {"detach", (work / "volume").string()});
  EXPECT_FALSE(platform::isMountPoint(work / "volume"));
  platform::removeRecursively(work);
  EXPECT_FALSE(fs::exists(work));
}

}  // namespace
}  // namespace kiv
