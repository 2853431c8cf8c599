#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "install/native_installer.h"
#include "install/running_applications.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/unprivileged_user.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Scripted instances: each quits after a given number of quit-request-and-poll rounds.
struct Scripted {
  int running = 0;    // instances still running
  int quitAfter = 0;  // checks after the request before they are gone; -1: never
  int checks = 0;
  int terminates = 0;
  std::vector<double> waits = {};

  bool isRunning(const std::string& id) {
    EXPECT_EQ(id, "ze.rerazirer");
    if (terminates > 0 && quitAfter >= 0 && checks++ >= quitAfter) running = 0;
    return running > 0;
  }
  bool request(double timeout, double poll) {
    return NativeInstaller::requestGracefulTermination(
        "ze.rerazirer", timeout, poll, [this](const std::string& id) { return isRunning(id); },
        [this](const std::string&) { ++terminates; },
        [this](double seconds) { waits.push_back(seconds); });
  }
};

TEST(GracefulTermination, Scenarios) {
  struct Case {
    const char* why;
    int running, quitAfter;
    double timeout, poll;
    bool result;
    int terminates;
    size_t maxWaits;  // waits seen, at most
    size_t minWaits;
  };
  const Case cases[] = {
      {"nothing running", 0, 0, 20, 0.2, true, 0, 0, 0},
      {"quits at once", 1, 0, 20, 0.2, true, 1, 0, 0},
      {"quits after three polls", 2, 3, 20, 0.2, true, 1, 3, 3},
      {"timeout 0 never sleeps", 1, -1, 0, 0.2, false, 1, 0, 0},
      {"negative timeout acts as 0", 1, -1, -5, 0.2, false, 1, 0, 0},
      {"not-a-number timeout acts as 0", 1, -1, std::nan(""), 0.2, false, 1, 0, 0},
      {"negative poll checks back to back", 1, -1, 0.05, -1, false, 1, 1000000000, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scripted script{.running = c.running, .quitAfter = c.quitAfter};
    EXPECT_EQ(script.request(c.timeout, c.poll), c.result);
    EXPECT_EQ(script.terminates, c.terminates);
    EXPECT_LE(script.waits.size(), c.maxWaits);
    EXPECT_GE(script.waits.size(), c.minWaits);
    for (double seconds : script.waits) EXPECT_EQ(seconds, c.poll < 0 ? 0 : c.poll);
  }
}

// Sample applications under an identifier of this test process alone, so that tests running
// in parallel neither see nor quit each other's instances.
class RunningApplication : public testing::InstallFixture {
 protected:
  fs::path executable() {
    fs::path bundle = signedBundle(dir_ / "Kiv Office.app", {.identifier = id}, id);
    return bundle / "Contents" / "MacOS" / "kiv-office";
  }
  const std::string id = "ze.rerazirer.test-" + std::to_string(::getpid());
};

TEST_F(RunningApplication, QuitsOnTheQuitRequest) {
  testing::ChildProcess app(executable(), {});
  ASSERT_EQ(app.readLine(5s), "ready");
  EXPECT_EQ(runningApplications(id), std::vector<pid_t>{app.pid()});
  EXPECT_TRUE(runningApplications(id + ".staging").empty());
  // Reaping happens in a poll callback, as the parent of a real application would not be us.
  auto isRunning = [&](const std::string& bundleIdentifier) {
    app.hasExited();
    return NativeInstaller::defaultApplicationIsRunning(bundleIdentifier);
  };
  EXPECT_TRUE(NativeInstaller::requestGracefulTermination(id, 5, 0.02, isRunning));
  // The scan stops listing an ending process a moment before it can be reaped.
  EXPECT_TRUE(app.waitForExit(5s));
}

TEST_F(RunningApplication, UnreadableInfoOfAnotherBundleDoesNotStopTheScan) {
  testing::ChildProcess app(executable(), {});
  ASSERT_EQ(app.readLine(5s), "ready");
  // Another application whose Info.plist is a pipe: the scan neither blocks on it nor lists it.
  fs::path odd = dir_ / "Odd.app";
  fs::create_directories(odd / "Contents" / "MacOS");
  ASSERT_EQ(::mkfifo((odd / "Contents" / "Info.plist").c_str(), 0600), 0);
  fs::copy_file(KIV_SAMPLE_APP, odd / "Contents" / "MacOS" / "odd");
  testing::ChildProcess other(odd / "Contents" / "MacOS" / "odd", {});
  ASSERT_EQ(other.readLine(5s), "ready");
  EXPECT_EQ(runningApplications(id), std::vector<pid_t>{app.pid()});
}

TEST_F(RunningApplication, DeletedOrReplacedExecutableStillCounts) {
  const fs::path path = executable();
  testing::ChildProcess app(path, {});
  ASSERT_EQ(app.readLine(5s), "ready");
  // An update replaces the file under the running process; /proc names it "... (deleted)".
  fs::copy_file(path, dir_ / "replacement");
  fs::rename(dir_ / "replacement", path);
  EXPECT_EQ(runningApplications(id), std::vector<pid_t>{app.pid()});
  fs::remove(path);
  EXPECT_EQ(runningApplications(id), std::vector<pid_t>{app.pid()});
}

// Runs the sample application as the unprivileged test user.
testing::ChildProcess startAsUnprivilegedUser(const fs::path& executable,
                                              std::vector<std::string> arguments) {
  if (::geteuid() != 0) return testing::ChildProcess(executable, arguments);
  const std::string user = std::to_string(testing::unprivilegedUserId());
  arguments.insert(arguments.begin(),
                   {"--reuid=" + user, "--regid=" + user, "--clear-groups", executable.string()});
  return testing::ChildProcess("/usr/bin/setpriv", arguments);
}

TEST_F(RunningApplication, OnlyTheCurrentUsersProcessesAreListedAndAsked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to start a process of another user";
  const fs::path path = executable();
  testing::giveToUnprivilegedUser(dir_.path());
  testing::ChildProcess foreign = startAsUnprivilegedUser(path, {});
  ASSERT_EQ(foreign.readLine(5s), "ready");
  testing::ChildProcess own(path, {});
  ASSERT_EQ(own.readLine(5s), "ready");
  EXPECT_EQ(runningApplications(id), std::vector<pid_t>{own.pid()});
  terminateApplications(id);
  EXPECT_TRUE(own.waitForExit(5s));
  EXPECT_FALSE(foreign.waitForExit(200ms));
}

TEST_F(RunningApplication, NonDumpableProcessOfTheUserCounts) {
  // Its /proc/PID/exe cannot be read by another process of the same user; the scan runs as
  // that user, since root could read it anyway.
  const fs::path path = executable();
  testing::giveToUnprivilegedUser(dir_.path());
  testing::ChildProcess app = startAsUnprivilegedUser(path, {"--non-dumpable"});
  ASSERT_EQ(app.readLine(5s), "ready");
  EXPECT_EQ(testing::asUnprivilegedUser([&] {
              std::string pids;
              for (pid_t pid : runningApplications(id)) pids += std::to_string(pid) + " ";
              return pids;
            }),
            std::to_string(app.pid()) + " ");
}

TEST_F(RunningApplication, OneThatIgnoresTheRequestTimesOut) {
  testing::ChildProcess app(executable(), {"--ignore-term"});
  ASSERT_EQ(app.readLine(5s), "ready");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(NativeInstaller::requestGracefulTermination(id, 0.3, 0.05));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_FALSE(app.hasExited());
}

}  // namespace
}  // namespace kiv
