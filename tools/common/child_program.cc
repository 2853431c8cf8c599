/*
 * Finds executables along PATH and runs them as child processes through posix_spawn, then waits
 * for them to exit. A path that findProgram returns can be given straight to runProgram. The child
 * gets /dev/null for input and output and keeps the parent's standard error. Optionally one
 * further descriptor reaches the child as kPassedDescriptor, and every other descriptor is closed.
 */
#include "tools/common/child_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tools/common/tool_error.h"

extern char** environ;

namespace kiv::tools {

namespace fs = std::filesystem;

std::optional<fs::path> findProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    // When no ':' is left, end is npos and end - start wraps, so substr takes the rest of the
    // string; an empty segment such as "a::b" or a trailing ':' is skipped, not taken as the
    // current folder.
    const std::string folder = folders.substr(start, end - start);
    if (!folder.empty()) {
      const fs::path candidate = fs::path(folder) / name;
      struct stat info {};
      // stat follows links, so a link to an executable file is accepted; the file must be regular
      // and executable for this process according to access.
      if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (end == std::string::npos) return std::nullopt;
    start = end + 1;
  }
}

int runProgram(const fs::path& program, const std::vector<std::string>& arguments,
               std::optional<int> passed) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  // argv needs mutable char pointers, so the name and arguments are copied into locals that stay
  // alive until posix_spawn has used them.
  std::vector<std::string> copies(arguments);
  for (std::string& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  // Descriptors 0 to 2 survive the closefrom; with a passed descriptor, 3 survives too, because
  // the dup2 is queued before the closefrom and so runs first in the child.
  int closeFrom = STDERR_FILENO + 1;
  if (passed) {
    posix_spawn_file_actions_adddup2(&actions, *passed, kPassedDescriptor);
    closeFrom = kPassedDescriptor + 1;
  }
  // When queuing the closefrom fails, no spawn is attempted and that error is what gets reported.
  int error = posix_spawn_file_actions_addclosefrom_np(&actions, closeFrom);
  pid_t pid = -1;
  if (error == 0)
    error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw systemError("start", program, error);
  int status = 0;
  // waitpid is retried after a signal interrupts it; any other failure throws.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw systemError("wait for", program);
  }
  // A child ended by a signal has no exit code, so -1 stands for it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kiv::tools
