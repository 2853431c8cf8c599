/*
 * Runs an external tool and captures its standard output through a pipe. start creates the pipe,
 * spawns the child with the write end as its standard output and keeps the read end. finish reads
 * to end of file, closes the read end and reaps the child. The destructor calls finish for a
 * process not yet finished. A move hands ownership over by setting the source's pid to -1.
 */
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/files/file_descriptor.h"
#include "platform/files/files.h"
#include "platform/process/spawn_setup.h"
#include "platform/scope_exit.h"

extern char** environ;

namespace kiv::platform {

namespace {

FileError launchError(int error, const std::filesystem::path& executable) {
  return fileError(error, "launched", executable);
}

}  // namespace

RunningProcess RunningProcess::start(const std::filesystem::path& executable,
                                     const std::vector<std::string>& arguments) {
  if (!executable.is_absolute()) throw launchError(EINVAL, executable);
  int ends[2];
  // Both ends are close-on-exec. Only the dup2 action gives the child a copy, at descriptor 1, so
  // the read end never reaches the child.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw launchError(errno, executable);
  FileDescriptor readEnd(ends[0]);
  FileDescriptor writeEnd(ends[1]);

  posix_spawn_file_actions_t actions;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0)
    throw launchError(error, executable);
  ScopeExit destroyActions([&] { ::posix_spawn_file_actions_destroy(&actions); });
  int error = ::posix_spawn_file_actions_adddup2(&actions, writeEnd.get(), STDOUT_FILENO);
  if (error == 0)
    error = ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The tool gets its three standard descriptors and nothing else this process holds.
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error != 0) throw launchError(error, executable);

  SpawnAttributes attributes;
  SpawnArguments argv(executable, arguments);

  pid_t pid = 0;
  error = ::posix_spawn(&pid, argv.program(), &actions, attributes.get(), argv.argv(), environ);
  if (error != 0) throw launchError(error, executable);
  // writeEnd closes when start returns, leaving the child's copy as the only writer here. Reads
  // therefore see end of file once the child exits.
  return RunningProcess(executable, pid, std::move(readEnd));
}

RunningProcess::RunningProcess(std::filesystem::path executable, pid_t pid, FileDescriptor output)
    : executable_(std::move(executable)), pid_(pid), output_(std::move(output)) {}

RunningProcess::RunningProcess(RunningProcess&& other) noexcept
    : executable_(std::move(other.executable_)),
      pid_(std::exchange(other.pid_, -1)),
      output_(std::move(other.output_)) {}

RunningProcess::~RunningProcess() {
  if (pid_ < 0) return;
  try {
    // finish drains the remaining output before waiting, so a child blocked on a full pipe can
    // still end.
    finish();
  } catch (const std::system_error&) {  // the child is gone either way; nothing to report to
  }
}

ProcessResult RunningProcess::finish() {
  ProcessResult result;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(output_.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  output_.reset();
  int status = 0;
  // pid_ is marked finished before the wait, so a destructor running after a failed waitpid skips
  // this process.
  const pid_t pid = std::exchange(pid_, -1);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw launchError(errno, executable_);
  }
  // A child ended by a signal yields -1, while an exit code of 255 stays 255.
  result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ProcessResult runProcess(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments) {
  return RunningProcess::start(executable, arguments).finish();
}

}  // namespace kiv::platform
