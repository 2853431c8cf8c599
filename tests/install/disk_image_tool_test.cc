// The disk image stand-in against the real squashfs tools and FUSE.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/process/process.h"
#include "tests/support/child_process.h"
#include "tests/support/sample_bundle.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::toolProgram;
using testing::writeText;

// Only the exit status is kept; whatever the tool prints is dropped.
int runTool(const std::string& name, const std::vector<std::string>& arguments) {
  return platform::runProcess(toolProgram(name), arguments).exitStatus;
}

// The whole content of a file, or "" when it cannot be read.
std::string readFile(const fs::path& file) {
  // A file that fails to open gives an empty range, so the result is "" rather than an exception;
  // binary mode keeps random bytes unchanged.
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mount points of this process's mount table that lie in folder.
std::vector<fs::path> mountsIn(const fs::path& folder) {
  std::vector<fs::path> points;
  // Each mounts line starts with the device and then the mount point, so only the second field is
  // read.
  std::ifstream table("/proc/self/mounts");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string device, point;
    fields >> device >> point;
    // The trailing "/" keeps the folder itself and its siblings out: for folder /t/d,
    // /t/d/work/volume matches but /t/dx does not.
    if (point.starts_with(folder.string() + "/")) points.emplace_back(point);
  }
  return points;
}

bool mounted(const fs::path& point) {
  // The match is exact, so a point given with a trailing "/" never counts as mounted.
  const auto points = mountsIn(point.parent_path());
  return std::find(points.begin(), points.end(), point) != points.end();
}

// Waits up to the timeout for the condition.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  // The condition is polled every 20 ms until the deadline.
  for (auto end = std::chrono::steady_clock::now() + timeout;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(20ms))
    if (condition()) return true;
  // One last check after the deadline means a timeout of zero still tests the condition once.
  return condition();
}

// Each test gets a fresh temporary folder holding a sample bundle, an image built from it, and a
// work folder for mount points.
class DiskImageTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // The paths are joined in the order the fields are declared, so dir must stay declared before
    // the paths built from it.
    writeText(source / "App.app/Contents/MacOS/run", "#!/bin/sh\n");
    fs::permissions(source / "App.app/Contents/MacOS/run", fs::perms(0755));
    // 3 << 20 is 3,145,728 identical bytes, which compress well; the 5 MiB of random bytes next to
    // them barely compress.
    writeText(source / "App.app/Contents/data", std::string(3 << 20, 'd'));
    writeText(source / "App.app/Contents/noise", randomBytes(5 << 20));
    fs::create_symlink("MacOS/run", source / "App.app/Contents/link");
    // This is set after run is written, so the round trip must carry a mode other than the
    // default.
    fs::permissions(source / "App.app/Contents/MacOS", fs::perms(0750));
    // The first entry is the access time and the second the modification time; the extra 123 ns on
    // the modification time must not survive the round trip.
    const timespec old[2] = {{1000000000, 0}, {1000000000, 123}};
    ::utimensat(AT_FDCWD, (source / "App.app/Contents/data").c_str(), old, 0);
    // A failed ASSERT in SetUp skips the test body.
    ASSERT_EQ(runTool("hdiutil", {"create", "-srcfolder", source, image}), 0);
    // Only work is created; volume is left absent, so tests can check whether attach creates it or
    // leaves it alone.
    fs::create_directories(work);
  }
  // The lazy unmount detaches even a busy or dead mount; results are ignored, since the tool may
  // already have unmounted.
  void TearDown() override {
    // A failed test leaves nothing mounted either.
    for (const fs::path& point : mountsIn(dir.path()))
      platform::runProcess("/usr/bin/fusermount3", {"-u", "-z", point});
  }
  static std::string randomBytes(size_t size) {
    std::string bytes(size, '\0');
    // A short read leaves the remaining bytes as zeros.
    std::ifstream("/dev/urandom").read(bytes.data(), static_cast<std::streamsize>(size));
    return bytes;
  }
  int attach(const fs::path& at, const fs::path& from) {
    return runTool("hdiutil",
                   {"attach", "-readonly", "-nobrowse", "-noautoopen", "-mountpoint", at, from});
  }
  int attach(const fs::path& at) { return attach(at, image); }
  int detach(const fs::path& at) { return runTool("hdiutil", {"detach", at}); }

  testing::TemporaryDirectory dir;
  fs::path source = dir / "source";
  fs::path image = dir / "image.dmg";
  fs::path work = dir / "work";
  fs::path volume = work / "volume";
};

TEST_F(DiskImageTool, RoundTripThroughARealMount) {
  // Standard tools read the image as it is.
  platform::ProcessResult listing = platform::runProcess("/usr/bin/unsquashfs", {"-l", image});
  ASSERT_EQ(listing.exitStatus, 0);
  EXPECT_NE(listing.output.find("App.app/Contents/MacOS/run"), std::string::npos);

  ASSERT_EQ(attach(volume), 0);
  EXPECT_TRUE(mounted(volume));
  // Both the mounted tree and a copy made from it are checked below, so each property has to
  // survive the mount and the copy.
  ASSERT_EQ(runTool("ditto", {volume / "App.app", dir / "copy.app"}), 0);
  for (const fs::path& root : {volume / "App.app", dir / "copy.app"}) {
    SCOPED_TRACE(root);
    EXPECT_EQ(fs::read_symlink(root / "Contents/link"), "MacOS/run");
    EXPECT_EQ(testing::permissionsOf(root / "Contents/MacOS/run"), 0755u);
    EXPECT_EQ(testing::permissionsOf(root / "Contents/MacOS"), 0750u);
    struct stat info {};
    ASSERT_EQ(::lstat((root / "Contents/data").c_str(), &info), 0);
    // Only the seconds are compared, because the nanoseconds are dropped.
    EXPECT_EQ(info.st_mtim.tv_sec, 1000000000);  // the file system keeps whole seconds
    EXPECT_EQ(readFile(root / "Contents/data"), std::string(3 << 20, 'd'));
    EXPECT_EQ(readFile(root / "Contents/noise"), readFile(source / "App.app/Contents/noise"));
  }
  // Read-only, and not attached twice.
  EXPECT_FALSE(std::ofstream(volume / "App.app/Contents/new").is_open());
  // The second attach fails but leaves the first mount standing.
  EXPECT_NE(attach(volume), 0);
  EXPECT_TRUE(mounted(volume));

  ASSERT_EQ(detach(volume), 0);
  EXPECT_FALSE(mounted(volume));
  // Detaching keeps the mount point folder and leaves it empty.
  EXPECT_TRUE(fs::is_empty(volume));
  EXPECT_NE(detach(volume), 0);
  // Only a mounted image is ever detached.
  EXPECT_NE(detach(dir / "copy.app"), 0);
  EXPECT_TRUE(fs::exists(dir / "copy.app/Contents/data"));
  // An existing empty folder serves as the mount point too.
  ASSERT_EQ(attach(volume), 0);
  // A trailing slash on the mount point is accepted when detaching.
  EXPECT_EQ(detach(volume.string() + "/"), 0);
  EXPECT_FALSE(mounted(volume));
}

TEST_F(DiskImageTool, MountProgramHoldsOnlyTheImage) {
  // The launching shell holds descriptor 7 open (without close-on-exec) while the tool runs.
  const fs::path marker = dir / "held-by-the-shell";
  writeText(marker, "");
  // The shell opens the marker as descriptor 7 and then execs the tool, so the tool starts with
  // that descriptor inherited.
  ASSERT_EQ(platform::runProcess(
                "/bin/sh", {"-c", "exec 7<\"$0\"; exec \"$1\" attach -mountpoint \"$2\" \"$3\"",
                            marker, toolProgram("hdiutil"), volume, image})
                .exitStatus,
            0);
  std::vector<std::string> held;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    // cmdline holds NUL-separated arguments, so this prefix matches both squashfuse and
    // squashfuse_ll.
    if (!readFile(entry.path() / "cmdline").starts_with("/usr/bin/squashfuse")) continue;
    if (readFile(entry.path() / "cmdline").find(volume.string()) == std::string::npos) continue;
    // The error code absorbs processes that exit mid-scan or whose descriptors cannot be read.
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(entry.path() / "fd", error))
      held.push_back(fs::read_symlink(fd.path(), error).string());
  }
  // Each /proc/PID/fd entry is a link to the open file; the image must be held and the marker must
  // not.
  EXPECT_NE(std::find(held.begin(), held.end(), image.string()), held.end());
  EXPECT_EQ(std::find(held.begin(), held.end(), marker.string()), held.end());
  EXPECT_EQ(detach(volume), 0);
}

TEST_F(DiskImageTool, ImageOpenedForWritingTakesTheMountDown) {
  ASSERT_EQ(attach(volume), 0);
  // A file of the mount open before the image is rewritten, as a copy in progress holds it.
  const int reader = ::open((volume / "App.app/Contents/data").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  char byte = 0;
  // This first read makes sure the mount is serving the file before the image is opened for
  // writing.
  ASSERT_EQ(::pread(reader, &byte, 1, 0), 1);
  {
    // The writer's open waits until the mount no longer reads the image.
    testing::ChildProcess writer("/bin/sh", {"-c", "exec 3<>\"$0\" && echo opened", image});
    // The block ends the writer child before the checks below run.
    EXPECT_EQ(writer.readLine(60s), "opened");
  }
  // By then the mount's process is gone and the mount out of the tree.
  EXPECT_LT(::pread(reader, &byte, 1, 1 << 20), 0);
  ::close(reader);
  // By now the mount must be gone.
  EXPECT_FALSE(mounted(volume));
  std::error_code gone;
  // The error code stops exists from throwing on a broken mount.
  EXPECT_FALSE(fs::exists(volume / "App.app/Contents/data", gone));
}

TEST_F(DiskImageTool, ImageOpenForWritingIsNotAttached) {
  // A descriptor open for writing is held on the image for the whole attach attempt.
  const int writer = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  EXPECT_NE(attach(volume), 0);
  ::close(writer);
  EXPECT_FALSE(mounted(volume));
}

TEST_F(DiskImageTool, UnfitMountPointsAndImagesAreRefused) {
  fs::create_directories(dir / "empty");
  fs::create_directories(dir / "full");
  writeText(dir / "full/file", "x");
  fs::create_directory_symlink(dir / "empty", dir / "link");
  fs::create_directory_symlink(work, dir / "work-link");
  // A FIFO would block a reader until a writer appears, so attach must refuse it without hanging.
  ASSERT_EQ(::mkfifo((dir / "pipe.dmg").c_str(), 0600), 0);
  fs::create_symlink(image, dir / "link.dmg");
  struct Case {
    const char* why;
    fs::path point;
    fs::path image;
  };
  const Case cases[] = {
      {"mount point not empty", dir / "full", image},
      {"mount point is a link", dir / "link", image},
      {"mount point behind a link", dir / "work-link/volume", image},
      {"mount point is a file", dir / "full/file", image},
      {"image is a folder", volume, source},
      {"image is a pipe", volume, dir / "pipe.dmg"},
      {"image is a link", volume, dir / "link.dmg"},
      {"image is missing", volume, dir / "missing.dmg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Each refusal must leave no mount and must not create volume, even for cases that name a
    // different mount point.
    EXPECT_NE(attach(c.point, c.image), 0);
    EXPECT_TRUE(mountsIn(dir.path()).empty());
    EXPECT_FALSE(fs::exists(volume));
  }
  // The refused non-empty folder keeps its file, and the refused link's target stays empty.
  EXPECT_EQ(readFile(dir / "full/file"), "x");
  EXPECT_TRUE(fs::is_empty(dir / "empty"));
}

TEST_F(DiskImageTool, MissingFuseIsReportedAndNothingIsMounted) {
  // A search path with the mount program but without the unmount helper.
  fs::create_directories(dir / "bin");
  // PATH holds only this folder, so fusermount3 cannot be found.
  fs::create_symlink("/usr/bin/squashfuse_ll", dir / "bin/squashfuse_ll");
  platform::ProcessResult result = platform::runProcess(
      "/bin/sh", {"-c", "PATH=\"$0\" \"$1\" attach -mountpoint \"$2\" \"$3\" 2>&1", dir / "bin",
                  toolProgram("hdiutil"), volume, image});
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.output.find("fusermount3 not found"), std::string::npos) << result.output;
  EXPECT_TRUE(mountsIn(dir.path()).empty());
  EXPECT_FALSE(fs::exists(volume));

  // No FUSE device: a plain file stands in its place, in a mount namespace of the tool's own.
  if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare"))
    GTEST_SKIP() << "needs root and unshare to hide /dev/fuse";
  // Bind-mounting an empty regular file over /dev/fuse inside a new mount namespace hides the
  // device from the tool only.
  writeText(dir / "no-device", "");
  result = platform::runProcess(
      "/usr/bin/unshare",
      {"--mount", "/bin/sh", "-c",
       "mount --bind \"$0\" /dev/fuse && \"$1\" attach -mountpoint \"$2\" \"$3\" 2>&1",
       dir / "no-device", toolProgram("hdiutil"), volume, image});
  EXPECT_NE(result.exitStatus, 0);
  EXPECT_NE(result.output.find("/dev/fuse is missing"), std::string::npos) << result.output;
  EXPECT_TRUE(mountsIn(dir.path()).empty());
  EXPECT_FALSE(fs::exists(volume));
}

TEST_F(DiskImageTool, DamagedImageMountsNothing) {
  const auto size = fs::file_size(image);
  // The five offsets cover the header, the middle and the tail; for a 9000-byte image they are 20,
  // 3000, 4500, 8900 and 8995.
  for (uintmax_t offset : {uintmax_t{20}, size / 3, size / 2, size - 100, size - 5}) {
    SCOPED_TRACE(offset);
    fs::path damaged = dir / "damaged.dmg";
    // A fresh copy each time ensures only one byte is damaged.
    fs::copy_file(image, damaged, fs::copy_options::overwrite_existing);
    {
      std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
      file.seekg(static_cast<std::streamoff>(offset));
      // XOR with 0x5a always changes the byte.
      const char byte = static_cast<char>(file.get() ^ 0x5a);
      file.seekp(static_cast<std::streamoff>(offset));
      file.put(byte);
    }
    EXPECT_NE(attach(volume, damaged), 0);
    // work must stay empty, so no mount point is left behind.
    EXPECT_TRUE(fs::is_empty(work));
  }
  // Trailing bytes appended, and then a truncated image, must both be refused as well.
  std::ofstream(image, std::ios::app) << "x";
  EXPECT_NE(attach(volume), 0);
  fs::resize_file(image, fs::file_size(image) / 2);
  EXPECT_NE(attach(volume), 0);
  EXPECT_TRUE(fs::is_empty(work));
  EXPECT_TRUE(mountsIn(dir.path()).empty());
}

TEST_F(DiskImageTool, DetachRefusesALinkToTheMount) {
  ASSERT_EQ(attach(volume), 0);
  fs::create_directory_symlink(volume, dir / "link");
  // The link is refused with and without a trailing slash, even though the slash form resolves
  // through the link.
  EXPECT_NE(detach(dir / "link"), 0);
  EXPECT_NE(detach(dir / "link/"), 0);
  EXPECT_TRUE(mounted(volume));
  EXPECT_EQ(detach(volume), 0);
}

TEST_F(DiskImageTool, MountsOfAKilledRunGo) {
  // The process that asked for the mount is killed before it detaches: the mount goes by itself.
  std::optional<testing::ChildProcess> installer;
  // Holding the child in an optional lets the test end it at a chosen point with reset.
  installer.emplace(
      "/bin/sh", std::vector<std::string>{"-c",
                                          "\"$0\" attach -mountpoint \"$1\" \"$2\" && echo ready "
                                          "&& exec sleep 60",
                                          toolProgram("hdiutil"), volume, image});
  ASSERT_EQ(installer->readLine(20s), "ready");
  EXPECT_TRUE(mounted(volume));
  installer.reset();
  // Nothing here unmounts, so the mount has to disappear on its own.
  EXPECT_TRUE(eventually([&] { return !mounted(volume); }));

  // The file system's own process is killed: a later detach still takes the dead mount away.
  ASSERT_EQ(attach(volume), 0);
  bool killed = false;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string arguments = readFile(entry.path() / "cmdline");
    if (arguments.starts_with("/usr/bin/squashfuse") &&
        arguments.find(volume.string()) != std::string::npos)
      killed = ::kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0;
  }
  ASSERT_TRUE(killed);
  struct stat info {};
  // Once its daemon is dead, stat on the mount point fails while the mount is still in the table.
  EXPECT_TRUE(eventually([&] { return ::stat(volume.c_str(), &info) != 0; }));
  EXPECT_EQ(detach(volume), 0);
  EXPECT_FALSE(mounted(volume));
}

}  // namespace
}  // namespace kiv
