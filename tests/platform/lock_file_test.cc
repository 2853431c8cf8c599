#include "platform/files/lock_file.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "platform/files/file_descriptor.h"
#include "tests/support/temporary_directory.h"

namespace kiv::platform {
namespace {

// What happened to one watched file, in the order the kernel saw it.
std::vector<uint32_t> eventsOf(int watcher) {
  std::vector<uint32_t> events;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(watcher, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (uint32_t mask = event->mask & (IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF))
        events.push_back(mask);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return events;
}

// An owner that ends removes its lock file while its flock still holds: released first, the
// file could be reclaimed as abandoned by another process and replaced by that one's own lock
// file, which the removal would then delete under its new holder.
TEST(LockFileTest, TheFileGoesBeforeItsLockIsReleased) {
  testing::TemporaryDirectory folder;
  const std::filesystem::path path = folder / "identity.lock";
  std::optional<LockFile> lock(LockFile::create(path));
  FileDescriptor watcher(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watcher.valid());
  ASSERT_GE(
      ::inotify_add_watch(watcher.get(), path.c_str(), IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF),
      0);
  lock.reset();
  EXPECT_FALSE(std::filesystem::exists(path));
  // IN_ATTRIB is the unlink (the link count falls); IN_CLOSE_WRITE the close that drops the
  // flock.
  EXPECT_EQ(eventsOf(watcher.get()),
            (std::vector<uint32_t>{IN_ATTRIB, IN_CLOSE_WRITE, IN_DELETE_SELF}));
}

}  // namespace
}  // namespace kiv::platform
