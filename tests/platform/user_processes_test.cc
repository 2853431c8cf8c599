#include "platform/process/user_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kiv::platform {
namespace {

// Whether SIGTERM waits, blocked, for the process (its pending sets in /proc).
bool terminationPending(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
      if ((std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1) return true;
    }
  }
  return false;
}

// A child of this process under the given id, which it takes from the kernel's next free id
// (root only); it blocks SIGTERM, so one sent to it stays pending where it can be seen.
std::optional<pid_t> childWithId(pid_t pid) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::ofstream("/proc/sys/kernel/ns_last_pid") << pid - 1;
    int ready[2];
    if (::pipe(ready) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
      sigset_t terminate;
      sigemptyset(&terminate);
      sigaddset(&terminate, SIGTERM);
      ::sigprocmask(SIG_BLOCK, &terminate, nullptr);
      [[maybe_unused]] ssize_t written = ::write(ready[1], "r", 1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    [[maybe_unused]] ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    if (child == pid) return child;
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  return std::nullopt;
}

// A quit request goes through the pidfd taken when the process was listed: after the process
// ended and another took its id, the request reaches nobody. By process id it reached the other.
TEST(UserProcessesTest, AQuitRequestNeverReachesAProcessThatTookTheIdLater) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to choose the next process id";
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  pid_t listed = 0;
  ASSERT_EQ(::posix_spawn(&listed, program, nullptr, nullptr, argv, environ), 0);
  std::vector<UserProcess> found = processesOfCurrentUser(
      [](const std::filesystem::path& executable) { return executable.filename() == "sleep"; });
  auto entry = std::find_if(found.begin(), found.end(),
                            [&](const UserProcess& process) { return process.pid == listed; });
  ASSERT_NE(entry, found.end());
  ASSERT_TRUE(entry->handle.valid());

  ::kill(listed, SIGKILL);
  ::waitpid(listed, nullptr, 0);
  const std::optional<pid_t> successor = childWithId(listed);
  if (!successor) GTEST_SKIP() << "the process id was not given out again";
  requestQuit(*entry);
  EXPECT_FALSE(terminationPending(*successor)) << "the successor got the quit request";
  ::kill(*successor, SIGTERM);  // what a request by process id does
  EXPECT_TRUE(terminationPending(*successor));
  ::kill(*successor, SIGKILL);
  ::waitpid(*successor, nullptr, 0);
}

}  // namespace
}  // namespace kiv::platform
