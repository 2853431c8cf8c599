/*
 * Spawns a child program without a shell, with stdout and stderr each on its own pipe and stdin on
 * /dev/null, and collects both streams by polling until each pipe reaches end of file. The child's
 * environment is the caller's map plus the sanitizer and GDK settings that runSettings() copies
 * from this process, wherever the map does not name them already.
 */
#include "tests/support/program_result.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace kiv::testing {

ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // The child closes all four pipe ends after the dup2 steps, so only its descriptors 1 and 2 hold
  // the write ends and end of file can arrive once it exits.
  for (int fd : {out[0], out[1], err[0], err[1]}) posix_spawn_file_actions_addclose(&actions, fd);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envText;
  for (const auto& [k, v] : environment) envText.push_back(k + "=" + v);
  // A key given in environment wins: for a setting NAME=value the text before the first '=' is
  // looked up, so ASAN_OPTIONS from this process is skipped when the map holds ASAN_OPTIONS.
  for (std::string& setting : runSettings())
    if (!environment.contains(setting.substr(0, setting.find('='))))
      envText.push_back(std::move(setting));
  std::vector<char*> env;
  for (auto& e : envText) env.push_back(e.data());
  env.push_back(nullptr);

  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    throw std::runtime_error("spawn failed");
  }
  ProgramResult result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  int open = 2;
  while (open > 0) {
    // A program that hangs is killed after a minute; its result then shows no exit status.
    int ready = ::poll(fds, 2, 60000);
    if (ready == 0) ::kill(pid, SIGKILL);
    // Zero ready means a minute passed without output; a poll error also ends collection, keeping
    // whatever was read so far.
    if (ready <= 0) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP alone still leads to a read, which then returns 0 and closes that stream.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& entry : fds)
    if (entry.fd >= 0) ::close(entry.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  return result;
}

std::vector<std::string> runSettings() {
  std::vector<std::string> settings;
  for (const char* name :
       {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "GDK_DEBUG"})
    if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
  return settings;
}

}  // namespace kiv::testing
