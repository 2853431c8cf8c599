// An installation killed with SIGKILL at each of its steps, then run again to the end: the
// target is at every moment the whole old or the whole new bundle, and after the second run
// nothing of the installer's own is left (work folder, mount, staged or half-removed copy),
// while everything beside it that is not provably the installer's own survives.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "install/native_installer.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/text/uuid.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kPrefix = ".kiv-office-install-ze.rerazirer-";

struct CrashCase {
  std::string step;           // where the driver stops and is killed (install_crash_driver.cc)
  bool update;                // an older bundle is installed before
  bool mountOutlives;         // the process that guards the mount is killed too, so the mount stays
  std::string thenStep = "";  // where the next run is killed too, before a last run to the end
};

struct CrashOutcome {
  std::string targetAfterKill;          // "nothing", "old", "new" or "broken"
  std::vector<std::string> leftByKill;  // the installer's items right after the kill
  std::vector<std::string> leftBehind;  // the installer's items after the second run
  std::vector<std::string> lost;        // what should have survived and did not
};

std::string describe(const CrashCase& c) {
  return c.step + (c.thenStep.empty() ? "" : " then " + c.thenStep) +
         (c.update ? ", update" : ", fresh") + (c.mountOutlives ? ", mount outlives" : "");
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The mount points of this process's table below folder.
std::vector<std::string> mountsBelow(const fs::path& folder) {
  std::vector<std::string> found;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    fields >> id >> parent >> device >> root >> point;
    if (point.starts_with(folder.string() + "/")) found.push_back(point);
  }
  return found;
}

// The command line of every process, by process id.
std::map<pid_t, std::vector<std::string>> processes() {
  std::map<pid_t, std::vector<std::string>> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "cmdline");
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
    found[static_cast<pid_t>(std::stoi(name))] = arguments;
  }
  return found;
}

void writeBlobs(const fs::path& folder, int count, size_t bytes, uint64_t seed) {
  std::mt19937_64 random(seed);
  for (int i = 0; i < count; ++i) {
    std::string data(bytes, '\0');
    for (size_t at = 0; at + 8 <= bytes; at += 8) {
      const uint64_t value = random();
      std::memcpy(data.data() + at, &value, 8);
    }
    testing::writeText(folder / ("blob-" + std::to_string(i)), data);
  }
}

class InstallationCrash : public testing::InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    // The new product, large enough that its copy can be stopped halfway, in a disk image.
    const fs::path source = dir_ / "image" / "Kiv Office.app";
    testing::writeBundle(source, {.executableSource = KIV_SAMPLE_APP});
    writeBlobs(source / "Contents/Resources", 8, 1u << 20, 1);
    testing::signBundle(source, identity_);
    image_ = dir_ / "package.dmg";
    testing::makeDiskImage(source.parent_path(), image_);
    config_.emplace(testing::configurationFor(image_));
    // The old product it replaces, build 316.
    oldBundle_ = dir_ / "old" / "Kiv Office.app";
    testing::writeBundle(
        oldBundle_, {.versionXml = "<string>316</string>", .executableSource = KIV_SAMPLE_APP});
    writeBlobs(oldBundle_ / "Contents/Resources", 16, 4096, 2);
    testing::signBundle(oldBundle_, identity_);
  }

  // Kills the installation at the case's step, checks the target, installs again and tells
  // what was left behind or lost.
  CrashOutcome run(const CrashCase& c) {
    const fs::path folder = dir_ / ("case-" + std::to_string(++cases_));
    const fs::path parent = folder / "Applications";
    const fs::path tmp = folder / "tmp";
    const fs::path home = folder / "home";
    for (const fs::path& path : {parent, tmp, home}) fs::create_directories(path);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const fs::path target = parent / "Kiv Office.app";
    if (c.update) copyTree(oldBundle_, target);
    Decoys decoys = placeDecoys(folder, parent, tmp);

    CrashOutcome outcome;
    auto killAt = [&](const std::string& stop) {
      const fs::path reached = folder / ("reached-" + stop);
      testing::ChildProcess driver(KIV_INSTALL_CRASH_DRIVER,
                                   {image_.string(), parent.string(), stop, reached.string()});
      const auto deadline = Clock::now() + 60s;
      while (!fs::exists(reached) && !driver.hasExited() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      const std::string step = fs::exists(reached) ? platform::readFile(reached) : "";
      EXPECT_EQ(step, stop) << "the driver did not stop at the step";
      if (c.mountOutlives) killMountGuardians(tmp);
      ::kill(-driver.pid(), SIGKILL);
      EXPECT_TRUE(driver.waitForExit(10s));
    };
    killAt(c.step);
    if (!c.thenStep.empty()) killAt(c.thenStep);
    outcome.targetAfterKill = stateOf(target);
    outcome.leftByKill = installersItems(folder, parent, tmp, decoys, true);
    const bool whole = outcome.targetAfterKill == "new" ||
                       outcome.targetAfterKill == (c.update ? "old" : "nothing");
    if (!whole) outcome.lost.push_back("target after the kill: " + outcome.targetAfterKill);

    {
      testing::ChildProcess driver(KIV_INSTALL_CRASH_DRIVER, {image_.string(), parent.string()});
      const std::string result = driver.readLine(120s);
      if (result != "installed") outcome.lost.push_back("second run: " + result);
      EXPECT_TRUE(driver.waitForExit(10s));
    }
    if (const std::string state = stateOf(target); state != "new")
      outcome.lost.push_back("target after the second run: " + state);

    outcome.leftBehind = installersItems(folder, parent, tmp, decoys, false);
    for (const fs::path& item : decoys.items)
      if (!fs::is_symlink(item) && !fs::exists(item))
        outcome.lost.push_back("decoy " + item.lexically_relative(folder).string());
    for (const fs::path& file : decoys.files)
      if (!fs::exists(file) || platform::readFile(file) != "keep")
        outcome.lost.push_back("decoy " + file.lexically_relative(folder).string());

    // Nothing mounted stays behind the test, whatever the outcome.
    for (const std::string& point : mountsBelow(folder))
      platform::runProcess("/usr/bin/fusermount3", {"-u", "-z", "--", point});
    return outcome;
  }

  // Runs every case, each expected to lose and leave nothing; prints the table of results.
  void runAll(const std::vector<CrashCase>& cases) {
    std::printf(
        "| Case | Target after the kill | Left by the kill | Left behind after the second run "
        "| Lost |\n");
    std::printf("|---|---|---|---|---|\n");
    int leftBehind = 0, lost = 0;
    for (const CrashCase& c : cases) {
      SCOPED_TRACE(describe(c));
      const CrashOutcome outcome = run(c);
      EXPECT_EQ(outcome.leftBehind, std::vector<std::string>{});
      EXPECT_EQ(outcome.lost, std::vector<std::string>{});
      leftBehind += outcome.leftBehind.empty() ? 0 : 1;
      lost += outcome.lost.empty() ? 0 : 1;
      std::printf("| %s | %s | %s | %s | %s |\n", describe(c).c_str(),
                  outcome.targetAfterKill.c_str(), joined(outcome.leftByKill).c_str(),
                  joined(outcome.leftBehind).c_str(), joined(outcome.lost).c_str());
    }
    std::printf("cases: %zu, with something left behind: %d, with something lost: %d\n",
                cases.size(), leftBehind, lost);
  }

 private:
  struct Decoys {
    std::set<std::string> names;  // in the temporary and the applications folder
    std::vector<fs::path> items;  // must still exist (links themselves)
    std::vector<fs::path> files;  // must still hold "keep"
  };

  // Items beside the installer's own that look like them but are not provably its own.
  Decoys placeDecoys(const fs::path& folder, const fs::path& parent, const fs::path& tmp) {
    Decoys decoys;
    auto folderWithFile = [&](const fs::path& path) {
      testing::writeText(path / "keep.txt", "keep");
      decoys.items.push_back(path);
      decoys.files.push_back(path / "keep.txt");
      decoys.names.insert(path.filename().string());
    };
    auto link = [&](const fs::path& path, const fs::path& to) {
      testing::writeText(to / "keep.txt", "keep");
      fs::create_directory_symlink(to, path);
      decoys.items.push_back(path);
      decoys.files.push_back(to / "keep.txt");
      decoys.names.insert(path.filename().string());
    };
    const std::string work = "kiv-install-";
    // A work folder's name on a user's folder, and on a link to one.
    folderWithFile(tmp / (work + platform::randomUuid()));
    fs::create_directory(decoys.items.back() / "volume");
    link(tmp / (work + platform::randomUuid()), folder / "linked-work");
    folderWithFile(tmp / "notes");
    // A staged copy's name on a user's folder that does not verify, without ".app", on a link.
    folderWithFile(parent / (kPrefix + platform::randomUuid() + ".app"));
    folderWithFile(parent / (kPrefix + platform::randomUuid()));
    link(parent / (kPrefix + platform::randomUuid() + ".app"), folder / "linked-staged");
    if (::geteuid() == 0) {
      // The same names owned by someone else.
      for (const fs::path& path : {tmp / (work + platform::randomUuid()),
                                   parent / (kPrefix + platform::randomUuid() + ".app")}) {
        folderWithFile(path);
        fs::create_directory(path / "volume");
        for (const fs::path& item : {path, path / "keep.txt", path / "volume"})
          EXPECT_EQ(::lchown(item.c_str(), 65534, 65534), 0);
      }
    }
    return decoys;
  }

  // The installer's items: work folders, mounts, and beside the target what stands at a staged
  // name, described by what it holds when asked, else by its name.
  std::vector<std::string> installersItems(const fs::path& folder, const fs::path& parent,
                                           const fs::path& tmp, const Decoys& decoys,
                                           bool describeContents) {
    std::vector<std::string> items;
    for (const std::string& name : namesIn(tmp))
      if (!decoys.names.contains(name))
        items.push_back(describeContents ? "work folder" : "tmp/" + name);
    for (const std::string& point : mountsBelow(folder))
      items.push_back(describeContents
                          ? "mount"
                          : "mount " + fs::path(point).lexically_relative(folder).string());
    for (const std::string& name : namesIn(parent)) {
      if (decoys.names.contains(name) || name == "Kiv Office.app") continue;
      if (!describeContents) {
        items.push_back(name);
        continue;
      }
      const std::string state = stateOf(parent / name);
      items.push_back(state == "new"   ? "staged copy"
                      : state == "old" ? "old bundle at the staged name"
                                       : "incomplete bundle at the staged name");
    }
    return items;
  }

  static void copyTree(const fs::path& from, const fs::path& to) {
    ASSERT_EQ(platform::runProcess("/bin/cp", {"-a", from.string(), to.string()}).exitStatus, 0);
  }

  // Ends the processes that would detach the installation's mount once it is killed.
  static void killMountGuardians(const fs::path& tmp) {
    for (const auto& [pid, arguments] : processes()) {
      if (arguments.size() < 2 || arguments[1] != "attach") continue;
      for (const std::string& argument : arguments)
        if (argument.starts_with(tmp.string() + "/")) ::kill(pid, SIGKILL);
    }
  }

  std::string stateOf(const fs::path& target) {
    if (!fs::exists(fs::symlink_status(target))) return "nothing";
    try {
      NativeInstaller::verify(target, *config_, true);
      return "new";
    } catch (...) {
    }
    try {
      NativeInstaller::verify(target, *config_, false);
      if (NativeInstaller::metadata(target).find("CFBundleVersion")->text == "316") return "old";
    } catch (...) {
    }
    return "broken";
  }

  static std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text.empty() ? "nothing" : text;
  }

  fs::path image_;
  fs::path oldBundle_;
  std::optional<InstallConfiguration> config_;
  int cases_ = 0;
};

const std::vector<std::string> kSteps = {"attached", "copying",  "copied",   "verified",
                                         "swapped",  "removing", "detaching"};

// The suite's share of the matrix: a copy stopped halfway with the mount left alive, a removal
// of the old bundle stopped halfway, a kill right after the swap, one on a fresh installation,
// and a kill right after the swap followed by one while the next run removes the old bundle.
// The whole matrix: bench/install_crash_matrix.sh.
TEST_F(InstallationCrash, KilledHalfwayThenInstalledAgainLeavesNothingAndLosesNothing) {
  runAll({{"copying", true, true},
          {"removing", true, false},
          {"swapped", true, true},
          {"verified", false, false},
          {"swapped", true, false, "removing"}});
}

// Every step, on an update and on a fresh installation, with the mount guarded or left alive.
TEST_F(InstallationCrash, DISABLED_EveryStepUpdateAndFreshMountGuardedOrNot) {
  std::vector<CrashCase> cases;
  for (bool update : {true, false})
    for (bool mountOutlives : {false, true})
      for (const std::string& step : kSteps)
        if (update || step != "removing") cases.push_back({step, update, mountOutlives});
  runAll(cases);
}

}  // namespace
}  // namespace kiv
