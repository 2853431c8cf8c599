/*
 * Tests NativeInstaller::run and standardToolLocation. run starts a program by path with an
 * argument vector and returns its standard output, dropping standard error. The child is handed
 * only descriptors 0 to 2. A non-zero exit or a death by signal fails with the "diskPermission"
 * install key, and a launch that cannot happen throws std::system_error. standardToolLocation
 * sends five listed system tool paths into KIV_TOOLS_DIR and leaves any other path as it is.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <system_error>

#include "install/native_installer.h"
#include "install/tool_location.h"
#include "tests/install/install_fixture.h"

namespace kiv {
namespace {

using testing::failureKey;
using testing::kInstallKeys;

TEST(ProcessRunner, ReturnsStandardOutputAndDiscardsStandardError) {
  // The argument reaches the program as one word: no shell splits or expands it.
  std::string output =
      NativeInstaller::run("/bin/sh", {"-c", "printf '%s|' \"$0\"; echo err >&2", "a b;$HOME*"});
  // Under sh -c the first argument after the script becomes "$0", and printf ends it with '|'. The
  // output therefore holds the whole word unchanged, and nothing of what went to standard error.
  EXPECT_EQ(output, "a b;$HOME*|");
}

TEST(ProcessRunner, ToolsGetOnlyTheStandardDescriptors) {
  // Descriptors this process holds without close-on-exec, as a launching shell may leave them.
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  // F_DUPFD takes the lowest free descriptor at or above 200, so both a low and a high inherited
  // number are checked in the child.
  const int high = ::fcntl(inherited, F_DUPFD, 200);
  const std::string open = NativeInstaller::run(
      "/bin/sh",
      {"-c", "for fd in 0 1 2 \"$0\" \"$1\"; do [ -e /proc/$$/fd/$fd ] && echo $fd; done; true",
       std::to_string(inherited), std::to_string(high)});
  ::close(high);
  ::close(inherited);
  // The trailing true keeps the script's exit status at zero even when the last [ -e ] test fails,
  // so run returns the list instead of failing.
  EXPECT_EQ(open, "0\n1\n2\n");
}

TEST(ProcessRunner, NonZeroExitIsDiskPermission) {
  EXPECT_EQ(failureKey(
                [] {
                  // Output written before a non-zero exit does not turn the run into a success.
                  NativeInstaller::run("/bin/sh", {"-c", "echo out; exit 3"});
                },
                kInstallKeys),
            "diskPermission");
  EXPECT_EQ(failureKey(
                [] {
                  // The shell kills itself, so it ends by a signal and has no exit status; this
                  // also maps to diskPermission.
                  NativeInstaller::run("/bin/sh", {"-c", "kill -TERM $$"});
                },
                kInstallKeys),
            "diskPermission");
}

TEST(ProcessRunner, LaunchFailuresAreSystemErrors) {
  // The three cases are a missing file, an existing file that is not a program to run, and a
  // relative path. Each throws system_error rather than giving an install key.
  for (const char* path : {"/nonexistent/tool", "/etc/hostname", "relative/tool"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(NativeInstaller::run(path, {}), std::system_error);
  }
}

TEST(ProcessRunner, SystemToolPathsMapToTheStandIns) {
  for (const char* tool : {"/usr/bin/hdiutil", "/usr/bin/ditto", "/usr/bin/lipo",
                           "/usr/bin/codesign", "/usr/sbin/spctl"}) {
    // Each mapped path keeps the tool's file name directly under KIV_TOOLS_DIR, for example
    // /usr/bin/lipo becomes KIV_TOOLS_DIR/lipo.
    std::filesystem::path mapped = standardToolLocation(tool);
    EXPECT_EQ(mapped, std::filesystem::path(KIV_TOOLS_DIR) / mapped.filename()) << tool;
    EXPECT_EQ(mapped.filename(), std::filesystem::path(tool).filename());
  }
  // The mapping goes by full path: an unlisted tool, or a listed name in another folder, comes
  // back unchanged.
  EXPECT_EQ(standardToolLocation("/usr/bin/cp"), "/usr/bin/cp");
  EXPECT_EQ(standardToolLocation("/usr/sbin/hdiutil"), "/usr/sbin/hdiutil");
  // The stand-in answers with its exit status: usage errors are failures.
  EXPECT_EQ(failureKey([] { NativeInstaller::run("/usr/bin/ditto", {}); }, kInstallKeys),
            "diskPermission");
}

}  // namespace
}  // namespace kiv
