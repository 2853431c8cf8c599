#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <regex>

#include "install/desktop_entry.h"
#include "install/native_installer.h"
#include "install/running_applications.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/files/disk_space.h"
#include "platform/files/file_descriptor.h"
#include "platform/files/file_operations.h"
#include "platform/files/files.h"
#include "platform/files/removal.h"
#include "platform/process/process.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/small_file_system.h"
#include "tests/support/unprivileged_user.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::namesIn;
using namespace std::chrono_literals;
using testing::BundleContents;
using testing::failureKey;
using testing::kInstallKeys;
using testing::writeText;

bool notRunning(const std::string&) {
  return false;
}

// The real running-application scan, counting only the given processes of this test, so that
// sample applications of tests running in parallel do not count.
NativeInstaller::ApplicationTest runningAmong(std::vector<pid_t> pids) {
  return [pids](const std::string& id) {
    for (pid_t pid : runningApplications(id))
      if (std::find(pids.begin(), pids.end(), pid) != pids.end()) return true;
    return false;
  };
}

class DiskImageInstallation : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    fs::create_directories(parent);
  }

  // A signed bundle of the given build in a new disk image; sets config to match the image.
  fs::path makeImage(int64_t build = 317, const std::string& bundleName = "Kiv Office.app") {
    fs::path source = dir_ / ("image" + std::to_string(++images_));
    signedBundle(source / bundleName, contents(build));
    fs::path image = dir_ / ("package" + std::to_string(images_) + ".dmg");
    testing::makeDiskImage(source, image);
    config.emplace(testing::configurationFor(image, build));
    return image;
  }
  BundleContents contents(int64_t build) {
    return {.versionXml = "<string>" + std::to_string(build) + "</string>"};
  }
  fs::path target() const { return parent / "Kiv Office.app"; }
  std::string buildAt(const fs::path& bundle) {
    return NativeInstaller::metadata(bundle).find("CFBundleVersion")->text;
  }
  fs::path install(const fs::path& image,
                   const NativeInstaller::ApplicationTest& running = notRunning,
                   const ToolLocation& tools = standardToolLocation) {
    NativeInstaller::Installation installed =
        NativeInstaller::install(image, parent, *config, running, tools);
    EXPECT_EQ(installed.unfinished.size(), 0u) << "clean-ups left to the next installation";
    return installed.bundle;
  }
  // A tool location that runs a shell script in place of one tool; the script gets the real
  // tool's path as $REAL.
  ToolLocation withFake(const std::string& tool, const std::string& body) {
    fs::path script = dir_ / "fakes" / fs::path(tool).filename();
    writeText(script, "#!/bin/sh\nREAL='" + standardToolLocation(tool).string() + "'\n" + body);
    fs::permissions(script, fs::perms::owner_all);
    return [tool, script](const std::string& path) {
      return path == tool ? script : standardToolLocation(path);
    };
  }
  // A policy check that refuses the bundle only once it stands at the target.
  ToolLocation rejectingAtTheTarget() {
    return withFake("/usr/sbin/spctl", "for last; do :; done\n[ \"$last\" = '" + target().string() +
                                           "' ] && exit 3\nexec \"$REAL\" \"$@\"\n");
  }
  // Wraps tools: every call is appended to the call log (the tool path and its arguments), then
  // the program that tools names runs with the same arguments.
  ToolLocation recording(const ToolLocation& tools = standardToolLocation) {
    return [this, tools](const std::string& tool) {
      fs::path script = dir_ / "recorders" / fs::path(tool).filename();
      // One write per call: the signature and policy checks run at the same time.
      writeText(
          script,
          "#!/bin/sh\nline=$({ printf '%s' '" + tool +
              "'; for a; do printf '\\037%s' \"$a\"; done; })\nprintf '%s\\n' \"$line\" >> '" +
              callLog().string() + "'\nexec '" + tools(tool).string() + "' \"$@\"\n");
      fs::permissions(script, fs::perms::owner_all);
      return script;
    };
  }
  fs::path callLog() const { return dir_ / "calls.log"; }
  // The recorded calls, each the tool path followed by its arguments; the log starts anew. The
  // signature and policy checks of a bundle start at the same time: a policy check logged
  // right before its signature check is put after it.
  std::vector<std::vector<std::string>> takeCalls() {
    std::vector<std::vector<std::string>> calls;
    std::ifstream in(callLog());
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> call;
      size_t start = 0;
      for (size_t end; (end = line.find('\037', start)) != std::string::npos; start = end + 1)
        call.push_back(line.substr(start, end - start));
      call.push_back(line.substr(start));
      calls.push_back(std::move(call));
    }
    fs::remove(callLog());
    for (size_t i = 0; i + 1 < calls.size(); ++i)
      if (calls[i][0] == "/usr/sbin/spctl" && calls[i + 1][0] == "/usr/bin/codesign" &&
          calls[i].back() == calls[i + 1].back())
        std::swap(calls[i], calls[i + 1]);
    return calls;
  }
  // The calls that check a bundle in the exact mode.
  std::vector<std::vector<std::string>> exactChecks(const fs::path& bundle) {
    const std::string arch = testing::hostConfigurationArch() == "x64" ? "x86_64" : "arm64";
    return {
        {"/usr/bin/lipo", (bundle / "Contents/MacOS/kiv-office").string(), "-verify_arch", arch},
        {"/usr/bin/codesign", "--verify", "--deep", "--strict", "-R",
         "=anchor apple generic and identifier \"ze.rerazirer\" and certificate "
         "leaf[subject.OU] = \"R7XW2KQ9LD\"",
         bundle.string()},
        {"/usr/sbin/spctl", "--assess", "--type", "execute", bundle.string()}};
  }
  std::vector<std::string> attachCall(const fs::path& mountPoint, const fs::path& image) {
    return {"/usr/bin/hdiutil", "attach",      "-readonly",         "-nobrowse",
            "-noautoopen",      "-mountpoint", mountPoint.string(), image.string()};
  }
  // The mount point of the first recorded attach: "volume" in a fresh work folder of the
  // temporary folder.
  fs::path mountPointOf(const std::vector<std::vector<std::string>>& calls) {
    if (calls.empty() || calls[0].size() != 8 || calls[0][1] != "attach") return {};
    const fs::path mountPoint = calls[0][6];
    EXPECT_EQ(mountPoint.filename(), "volume");
    EXPECT_EQ(mountPoint.parent_path().parent_path(), fs::canonical(tmp()));
    const std::string work = mountPoint.parent_path().filename().string();
    EXPECT_EQ(work.rfind("kiv-install-", 0), 0u) << work;
    EXPECT_EQ(work.size(), 12u + 36u) << work;
    return mountPoint;
  }

  // Nothing of an attempt is left: no work folder or mount, no staged copy.
  void expectNoResidue() {
    EXPECT_TRUE(namesIn(tmp()).empty());
    for (const std::string& name : namesIn(parent))
      EXPECT_EQ(name.rfind(".kiv-office-install-", 0), std::string::npos) << name;
  }

  // A folder of a third user beside the product, holding one letter.
  fs::path thirdUsersFolder() {
    const fs::path documents = parent / "Documents";
    writeText(documents / "letter.txt", "third user");
    for (const fs::path& item : {documents, documents / "letter.txt"})
      EXPECT_EQ(::lchown(item.c_str(), 65533, 65533), 0);
    return documents;
  }
  // Every file below the folder with its bytes, to tell that a tree is unchanged.
  static std::string treeText(const fs::path& folder) {
    std::string text;
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) text += file.string() + "\n" + platform::readFile(file);
    return text;
  }
  static std::string letterIn(const fs::path& folder) {
    return platform::itemExists(folder / "letter.txt") ? platform::readFile(folder / "letter.txt")
                                                       : "gone";
  }

  fs::path parent = dir_ / "Applications";
  std::optional<InstallConfiguration> config;
  int images_ = 0;
};

TEST_F(DiskImageInstallation, FreshInstallClearsStaleCredentials) {
  fs::path credentials = home() / "Library/Application Support/Kiv Office/credentials";
  writeText(credentials / "kiv-office.refresh-token", "stale");
  fs::path image = makeImage();
  EXPECT_EQ(install(image, notRunning, recording()), target());

  // The tools run in this order with exactly these arguments.
  const auto calls = takeCalls();
  const fs::path mountPoint = mountPointOf(calls);
  const fs::path source = mountPoint / "Kiv Office.app";
  ASSERT_GE(calls.size(), 6u);
  ASSERT_EQ(calls[4].size(), 3u);
  const fs::path staged = calls[4][2];
  EXPECT_EQ(staged.parent_path(), parent);
  const std::string stagedName = staged.filename().string();
  EXPECT_EQ(stagedName.rfind(".kiv-office-install-ze.rerazirer-", 0), 0u) << stagedName;
  EXPECT_EQ(stagedName.size(), 33u + 36u + 4u) << stagedName;
  std::vector<std::vector<std::string>> expected = {attachCall(mountPoint, image)};
  for (const auto& call : exactChecks(source)) expected.push_back(call);
  expected.push_back({"/usr/bin/ditto", source.string(), staged.string()});
  for (const auto& call : exactChecks(staged)) expected.push_back(call);
  for (const auto& call : exactChecks(target())) expected.push_back(call);
  expected.push_back({"/usr/bin/hdiutil", "detach", mountPoint.string()});
  EXPECT_EQ(calls, expected);

  EXPECT_EQ(buildAt(target()), "317");
  EXPECT_NO_THROW(NativeInstaller::verify(target(), *config, true));
  EXPECT_FALSE(fs::exists(credentials));
  expectNoResidue();
}

TEST_F(DiskImageInstallation, StagedCopyIsMadeInTheCheckedFolder) {
  // The parent as given holds "..": every tool gets the standardized folder that was checked.
  fs::create_directories(parent / "sub");
  fs::path image = makeImage();
  EXPECT_EQ(NativeInstaller::install(image, parent / "sub" / "..", *config, notRunning, recording())
                .bundle,
            target());
  for (const auto& call : takeCalls()) {
    if (call[0] != "/usr/bin/ditto") continue;
    ASSERT_EQ(call.size(), 3u);
    EXPECT_EQ(fs::path(call[2]).parent_path(), parent);
  }
  EXPECT_EQ(buildAt(target()), "317");
}

TEST_F(DiskImageInstallation, UpdateSwapsAndCleansOnlyTrueLeftovers) {
  signedBundle(target(), contents(316));
  fs::path credentials = home() / "Library/Application Support/Kiv Office/credentials";
  writeText(credentials / "kiv-office.refresh-token", "kept on update");
  const std::string prefix = ".kiv-office-install-ze.rerazirer-";
  signedBundle(parent / (prefix + "old.app"), contents(300));
  testing::writeBundle(parent / (prefix + "unsigned.app"), contents(300));
  signedBundle(parent / (prefix + "noextension"), contents(300));
  signedBundle(parent / (prefix + "newer.app"), contents(400));
  signedBundle(parent / ".kiv-office-install-ze.other-x.app", contents(300));
  std::vector<std::string> kept = {prefix + "newer.app", prefix + "noextension",
                                   prefix + "unsigned.app", ".kiv-office-install-ze.other-x.app",
                                   "Kiv Office.app"};
  if (::geteuid() == 0) {
    fs::path foreign = signedBundle(parent / (prefix + "foreign.app"), contents(300));
    ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
    kept.push_back(prefix + "foreign.app");
  }
  std::sort(kept.begin(), kept.end());

  fs::path image = makeImage();
  EXPECT_EQ(install(image), target());
  EXPECT_EQ(buildAt(target()), "317");
  EXPECT_EQ(namesIn(parent), kept);
  EXPECT_TRUE(fs::exists(credentials / "kiv-office.refresh-token"));
  EXPECT_TRUE(namesIn(tmp()).empty());
}

// An applications folder on a nearly full disk: the copy is refused before it starts, naming
// the bundle's size and the free space, and the installed bundle stays as it was.
// As the probe did: a second user watches the staged name and, the moment another folder stands
// there (the bundle the swap took out), exchanges it with a third user's folder, while root
// updates the product. Where the second user may rename in the applications folder (no sticky
// bit), root could remove the third user's folder; such a folder is refused before anything is
// done, as the installed bundle itself could be exchanged there at any time. Where the second
// user may not, the update goes ahead. Nothing of the third user's goes either way.
TEST_F(DiskImageInstallation, SecondUserRacingTheStagedNameTakesNothingFromAThirdUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as three users";
  fs::permissions(dir_.path(), fs::perms(0755));
  const fs::path documents = thirdUsersFolder();
  fs::path image = makeImage();
  platform::FileDescriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  // The second user's loop: system calls only, its state in the closure.
  struct Watch {
    char name[256] = {};
    ino_t inode = 0;
    bool swapped = false;
  };
  auto swapWhenReplaced = [fd = folder.get(), watch = Watch()]() mutable {
    alignas(8) char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    const long length = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer);
    for (long at = 0; at < length && !watch.swapped;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
      at += entry->d_reclen;
      const size_t size = std::strlen(entry->d_name);
      struct stat info {};
      if (std::strncmp(entry->d_name, ".kiv-office-install-", 20) != 0 || size < 4 ||
          size >= sizeof watch.name || std::strcmp(entry->d_name + size - 4, ".app") != 0 ||
          ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        continue;
      if (std::strcmp(entry->d_name, watch.name) != 0) {
        std::memcpy(watch.name, entry->d_name, size + 1);
        watch.inode = info.st_ino;
      } else if (info.st_ino != watch.inode &&
                 ::renameat2(fd, entry->d_name, fd, "Documents", RENAME_EXCHANGE) == 0) {
        watch.swapped = true;
        return true;
      }
    }
    return false;
  };
  struct Case {
    const char* why;
    mode_t mode;
    gid_t group;
    std::string expected;  // the failure key, or "" when installed
  };
  const Case cases[] = {
      {"writable by everyone", 0777, 0, "diskPermission"},
      {"writable by the second user's group", 0775, 65534, "diskPermission"},
      {"writable by everyone, sticky", 01777, 0, ""},
      {"writable by a group of no other user", 0775, 65533, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    signedBundle(target(), contents(316));
    ASSERT_EQ(::chown(parent.c_str(), 0, c.group), 0);
    ASSERT_EQ(::chmod(parent.c_str(), c.mode), 0);
    testing::UnprivilegedLoop racing(swapWhenReplaced);
    EXPECT_EQ(failureKey([&] { install(image); }, kInstallKeys), c.expected);
    EXPECT_EQ(racing.stop(), 0);
    EXPECT_EQ(buildAt(target()), c.expected.empty() ? "317" : "316");
    EXPECT_EQ(letterIn(documents), "third user");
    fs::remove_all(target());
  }
}

TEST_F(DiskImageInstallation, TooLittleSpaceForTheBundleIsRefusedBeforeTheCopy) {
  fs::path image = makeImage();
  const uint64_t needed = platform::treeSize(dir_ / "image1/Kiv Office.app", 4096);
  testing::SmallFileSystem disk(parent, needed * 3 / 2);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ASSERT_EQ(platform::fileSystemSpace(parent).blockSize, 4096u);
  signedBundle(target(), contents(316));
  const uint64_t free = platform::fileSystemSpace(parent).available;
  ASSERT_LT(free, needed);

  try {
    install(image, notRunning, recording());
    ADD_FAILURE() << "installed without room";
  } catch (const InstallerFailure& failure) {
    EXPECT_EQ(failure.message(), L("diskSpace", {formattedSize(needed), formattedSize(free)}));
  }
  for (const auto& call : takeCalls()) EXPECT_NE(call[0], "/usr/bin/ditto");
  EXPECT_EQ(buildAt(target()), "316");
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Kiv Office.app"});
  expectNoResidue();

  // Without the old bundle the new one fits: the check asks for no more than the copy takes.
  platform::removeRecursively(target());
  EXPECT_EQ(install(image), target());
  EXPECT_EQ(buildAt(target()), "317");
}

TEST_F(DiskImageInstallation, NewerInstalledBuildFailsBeforeMounting) {
  signedBundle(target(), contents(318));
  fs::path image = makeImage();
  std::vector<std::string> toolsRun;
  ToolLocation recording = [&](const std::string& tool) {
    toolsRun.push_back(tool);
    return standardToolLocation(tool);
  };
  EXPECT_EQ(failureKey([&] { install(image, notRunning, recording); }, kInstallKeys), "newer");
  EXPECT_EQ(std::count(toolsRun.begin(), toolsRun.end(), "/usr/bin/hdiutil"), 0);
  EXPECT_EQ(buildAt(target()), "318");
  expectNoResidue();
}

TEST_F(DiskImageInstallation, RunningCopyIsCaughtAtTheFirstCheck) {
  signedBundle(target(), contents(316));
  testing::ChildProcess app(target() / "Contents/MacOS/kiv-office", {});
  ASSERT_EQ(app.readLine(5s), "ready");
  fs::path image = makeImage();
  try {
    install(image, runningAmong({app.pid()}));
    ADD_FAILURE() << "installed while running";
  } catch (const InstallerFailure& failure) {
    EXPECT_EQ(failure.message(), InstallerFailure::fromKey("quitManually").message());
    EXPECT_EQ(failure.reason(), InstallerFailureReason::applicationRunning);
  }
  EXPECT_EQ(buildAt(target()), "316");
  expectNoResidue();
}

TEST_F(DiskImageInstallation, CopyStartedDuringTheCopyIsCaughtAtTheSecondCheck) {
  fs::path other = signedBundle(dir_ / "elsewhere" / "Kiv Office.app");
  std::optional<testing::ChildProcess> app;
  int checks = 0;
  auto startsAfterFirstCheck = [&](const std::string& id) {
    bool running = app && runningAmong({app->pid()})(id);
    if (++checks == 1) {
      app.emplace(other / "Contents/MacOS/kiv-office", std::vector<std::string>{});
      EXPECT_EQ(app->readLine(5s), "ready");
    }
    return running;
  };
  fs::path image = makeImage();
  try {
    install(image, startsAfterFirstCheck, recording());
    ADD_FAILURE() << "installed while running";
  } catch (const InstallerFailure& failure) {
    EXPECT_EQ(failure.reason(), InstallerFailureReason::applicationRunning);
  }
  EXPECT_EQ(checks, 2);
  EXPECT_FALSE(fs::exists(target()));
  expectNoResidue();
  const auto calls = takeCalls();
  ASSERT_EQ(calls.size(), 9u);  // attach, two exact checks and the copy between them, detach
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"/usr/bin/hdiutil", "detach", mountPointOf(calls).string()}));
}

TEST_F(DiskImageInstallation, RejectionAtTheTargetRollsBack) {
  fs::path image = makeImage();
  ToolLocation tools = rejectingAtTheTarget();
  EXPECT_EQ(failureKey([&] { install(image, notRunning, recording(tools)); }, kInstallKeys),
            "diskPermission");
  EXPECT_FALSE(fs::exists(target()));
  const auto calls = takeCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(),
            (std::vector<std::string>{"/usr/bin/hdiutil", "detach", mountPointOf(calls).string()}));
  // The rejected copy, moved back to its staged name, is removed: nothing else verifies it away.
  EXPECT_TRUE(namesIn(parent).empty());
  EXPECT_TRUE(namesIn(tmp()).empty());

  signedBundle(target(), contents(316));
  EXPECT_EQ(failureKey([&] { install(image, notRunning, tools); }, kInstallKeys), "diskPermission");
  EXPECT_EQ(buildAt(target()), "316");
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Kiv Office.app"});
  EXPECT_TRUE(namesIn(tmp()).empty());
}

TEST_F(DiskImageInstallation, DesktopEntryFollowsOnlyTheBundleVerifiedInPlace) {
  const fs::path entry = DesktopEntry::location("ze.rerazirer");
  EXPECT_EQ(install(makeImage(316)), target());
  const std::string written = platform::readFile(entry);
  EXPECT_NE(written.find("\nTryExec=" + (target() / "Contents/MacOS/kiv-office").string() + "\n"),
            std::string::npos)
      << written;

  // An update rejected at the target rolls back and leaves the entry as it was.
  writeText(entry, written + "# build 316\n");
  fs::path image = makeImage();
  ToolLocation rejectAtTarget = rejectingAtTheTarget();
  EXPECT_EQ(failureKey([&] { install(image, notRunning, rejectAtTarget); }, kInstallKeys),
            "diskPermission");
  EXPECT_EQ(buildAt(target()), "316");
  EXPECT_EQ(platform::readFile(entry), written + "# build 316\n");

  // The update that succeeds replaces it.
  EXPECT_EQ(install(image), target());
  EXPECT_EQ(platform::readFile(entry), written);
}

TEST_F(DiskImageInstallation, FailedRollbackLeavesTheStagedNameAlone) {
  // The staged copy's lipo check notes its path; the policy check at the target rejects the
  // bundle and puts a folder at the staged name, so the rollback cannot move it back.
  fs::path image = makeImage();
  const fs::path noted = dir_ / "staged-path";
  ToolLocation lipo = withFake("/usr/bin/lipo",
                               "case \"$1\" in */.kiv-office-install-*) echo "
                               "\"${1%/Contents/MacOS/*}\" > '" +
                                   noted.string() + "';; esac\nexec \"$REAL\" \"$@\"\n");
  ToolLocation spctl =
      withFake("/usr/sbin/spctl", "for last; do :; done\n[ \"$last\" = '" + target().string() +
                                      "' ] && mkdir \"$(cat '" + noted.string() +
                                      "')\" && exit 3\nexec \"$REAL\" \"$@\"\n");
  ToolLocation tools = [&](const std::string& tool) {
    return tool == "/usr/bin/lipo" ? lipo(tool) : spctl(tool);
  };
  EXPECT_EQ(failureKey([&] { install(image, notRunning, tools); }, kInstallKeys), "recovery");
  std::string stagedText = platform::readFile(noted);
  if (!stagedText.empty() && stagedText.back() == '\n') stagedText.pop_back();
  const fs::path staged = stagedText;
  EXPECT_TRUE(fs::is_directory(staged));
  EXPECT_EQ(buildAt(target()), "317");
  EXPECT_TRUE(namesIn(tmp()).empty());
}

TEST_F(DiskImageInstallation, EveryFailingStepLeavesNothingBehind) {
  struct Case {
    const char* why;
    std::function<fs::path()> prepare;  // returns the image
    ToolLocation tools;
    std::string expected;
    bool mounted;  // the failure comes after a successful attach
  };
  const Case cases[] = {
      {"image that does not match the configuration",
       [&] {
         fs::path image = makeImage();
         std::ofstream(image, std::ios::app) << "x";
         return image;
       },
       standardToolLocation, "invalidPackage", false},
      {"damaged image",
       [&] {
         fs::path image = makeImage();
         fs::resize_file(image, fs::file_size(image) - 40);
         config.emplace(testing::configurationFor(image));
         return image;
       },
       standardToolLocation, "diskPermission", false},
      {"bundle named otherwise in the image", [&] { return makeImage(317, "Kiv.app"); },
       standardToolLocation,
       "other error: The file “Info.plist” couldn’t be opened: No such file or directory", true},
      {"copy fails", [&] { return makeImage(); }, withFake("/usr/bin/ditto", "exit 1\n"),
       "diskPermission", true},
      {"copy is not what was verified", [&] { return makeImage(); },
       withFake("/usr/bin/ditto", "\"$REAL\" \"$@\" && echo extra > \"$2/Contents/extra\"\n"),
       "diskPermission", true},
      {"credentials path is a file",
       [&] {
         writeText(home() / "Library/Application Support/Kiv Office/credentials", "file");
         return makeImage();
       },
       standardToolLocation, "invalidPath", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path image = c.prepare();
    EXPECT_EQ(failureKey([&] { install(image, notRunning, recording(c.tools)); }, kInstallKeys),
              c.expected);
    EXPECT_FALSE(fs::exists(target()));
    expectNoResidue();
    // Once attached, the image is detached, last; a failed attach has nothing to detach.
    const auto calls = takeCalls();
    if (c.mounted) {
      ASSERT_FALSE(calls.empty());
      const fs::path mountPoint = mountPointOf(calls);
      EXPECT_EQ(calls.front(), attachCall(mountPoint, image));
      EXPECT_EQ(calls.back(),
                (std::vector<std::string>{"/usr/bin/hdiutil", "detach", mountPoint.string()}));
      EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                              [](const auto& call) { return call.at(0) == "/usr/bin/hdiutil"; }),
                2);
    } else {
      EXPECT_LE(calls.size(), 1u);
      for (const auto& call : calls) EXPECT_EQ(call, attachCall(mountPointOf(calls), image));
    }
  }
}

// A detach that fails does not fail the installation, nor is it swallowed: the installation says
// so, and its work folder stays with its record, so the next installation detaches what is still
// attached and removes the folder first.
TEST_F(DiskImageInstallation, FailedDetachIsReportedAndFinishedByTheNextInstallation) {
  struct Case {
    const char* why;
    std::string detach;  // the fake hdiutil's handling of "detach"
    bool staysAttached;
  };
  const Case cases[] = {
      {"detached, but the tool reports a failure", "\"$REAL\" \"$@\"; exit 1", false},
      {"the image stays attached", "exit 1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    fs::path image = makeImage();
    ToolLocation tools = withFake("/usr/bin/hdiutil", "if [ \"$1\" = detach ]; then " + c.detach +
                                                          "; fi\nexec \"$REAL\" \"$@\"\n");
    const NativeInstaller::Installation installed =
        NativeInstaller::install(image, parent, *config, notRunning, recording(tools));
    EXPECT_EQ(installed.bundle, target());
    EXPECT_EQ(buildAt(target()), "317");
    ASSERT_EQ(installed.unfinished.size(), 1u);
    EXPECT_EQ(installed.unfinished[0].step, CleanUpStep::detachImage);
    const fs::path mountPoint = mountPointOf(takeCalls());
    EXPECT_EQ(platform::isMountPoint(mountPoint), c.staysAttached);
    EXPECT_TRUE(fs::exists(mountPoint.parent_path() / "attempt"));

    fs::remove_all(target());
    EXPECT_EQ(install(image), target());
    EXPECT_FALSE(platform::isMountPoint(mountPoint));
    expectNoResidue();
    fs::remove_all(target());
  }
}

// The copy fails, and its incomplete bundle cannot be removed at once (its file system has gone
// read-only, as after an I/O error): the work folder keeps the copy recorded instead of
// forgetting it, and the next installation, once it can, removes it before anything else.
TEST_F(DiskImageInstallation, StagedCopyThatCouldNotBeRemovedStaysRecordedUntilItIsGone) {
  fs::path image = makeImage();
  testing::SmallFileSystem disk(parent, 64 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  ToolLocation tools = withFake("/usr/bin/ditto", "\"$REAL\" \"$@\"; mount -o remount,ro '" +
                                                      parent.string() + "'; exit 1\n");
  EXPECT_EQ(failureKey([&] { NativeInstaller::install(image, parent, *config, notRunning, tools); },
                       kInstallKeys),
            "diskPermission");
  std::vector<std::string> left = namesIn(parent);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".kiv-office-install-ze.rerazirer-")) << left[0];
  EXPECT_EQ(namesIn(tmp()).size(), 1u) << "the work folder with its record";

  ASSERT_EQ(platform::runProcess("/bin/mount", {"-o", "remount,rw", parent.string()}).exitStatus,
            0);
  EXPECT_EQ(install(image), target());
  EXPECT_EQ(namesIn(parent), std::vector<std::string>{"Kiv Office.app"});
  expectNoResidue();
}

// An installed copy that no longer verifies is replaced like an older one, after the new bundle
// is verified: a resource changed, its Info.plist truncated, its executable gone, even a newer
// build so damaged. A valid newer copy and another product's bundle are still refused.
TEST_F(DiskImageInstallation, DamagedInstalledCopyIsRepaired) {
  struct Case {
    const char* why;
    int64_t build;
    std::function<void(const fs::path& bundle)> damage;
    std::string expected;  // the failure key, or "" when repaired
  };
  const auto flipByte = [](const fs::path& file) {
    std::string bytes = platform::readFile(file);
    bytes[bytes.size() / 2] ^= 1;
    writeText(file, bytes);
  };
  const Case cases[] = {
      {"a byte of a resource flipped", 316,
       [&](const fs::path& bundle) { flipByte(bundle / "Contents/Resources/readme.txt"); }, ""},
      {"Info.plist truncated", 316,
       [](const fs::path& bundle) { fs::resize_file(bundle / "Contents/Info.plist", 40); }, ""},
      {"Info.plist gone", 316,
       [](const fs::path& bundle) { fs::remove(bundle / "Contents/Info.plist"); }, ""},
      {"executable gone", 316,
       [](const fs::path& bundle) { fs::remove(bundle / "Contents/MacOS/kiv-office"); }, ""},
      {"a newer build with a resource changed", 318,
       [&](const fs::path& bundle) { flipByte(bundle / "Contents/Resources/readme.txt"); }, ""},
      {"a valid newer build", 318, [](const fs::path&) {}, "newer"},
      {"another product's bundle, changed", 316,
       [&](const fs::path& bundle) {
         writeText(bundle / "Contents/Info.plist",
                   std::regex_replace(platform::readFile(bundle / "Contents/Info.plist"),
                                      std::regex("ze\\.rerazirer"), "ze.other"));
       },
       "invalidPackage"},
  };
  fs::path image = makeImage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    signedBundle(target(), contents(c.build));
    c.damage(target());
    const std::string before = treeText(target());
    EXPECT_EQ(failureKey([&] { install(image); }, kInstallKeys), c.expected);
    if (c.expected.empty()) {
      EXPECT_NO_THROW(NativeInstaller::verify(target(), *config, true));
    } else {
      EXPECT_EQ(treeText(target()), before);
    }
    expectNoResidue();
    fs::remove_all(target());
  }
}

// A damaged copy whose replacement is rejected at the target stays exactly as it was.
TEST_F(DiskImageInstallation, RepairRejectedAtTheTargetLeavesTheDamagedCopyAsItWas) {
  signedBundle(target(), contents(316));
  fs::resize_file(target() / "Contents/Info.plist", 40);
  const std::string before = treeText(target());
  fs::path image = makeImage();
  ToolLocation rejectAtTarget = rejectingAtTheTarget();
  EXPECT_EQ(failureKey([&] { install(image, notRunning, rejectAtTarget); }, kInstallKeys),
            "diskPermission");
  EXPECT_EQ(treeText(target()), before);
  expectNoResidue();
}

}  // namespace
}  // namespace kiv
