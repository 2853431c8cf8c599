#include "platform/process/detached_process.h"

#include <fcntl.h>
#include <glib.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/files/files.h"
#include "platform/process/spawn_setup.h"
#include "platform/scope_exit.h"

extern char** environ;

namespace kiv::platform {

namespace {

FileError startError(int error, const std::filesystem::path& executable) {
  return fileError(error, "started", executable);
}

}  // namespace

void startDetached(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments) {
  if (!executable.is_absolute()) throw startError(EINVAL, executable);

  posix_spawn_file_actions_t actions;
  if (int error = ::posix_spawn_file_actions_init(&actions); error != 0)
    throw startError(error, executable);
  ScopeExit destroyActions([&] { ::posix_spawn_file_actions_destroy(&actions); });
  int error = 0;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (error == 0)
      error = ::posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                                 fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0) error = ::posix_spawn_file_actions_addchdir_np(&actions, "/");
  if (error != 0) throw startError(error, executable);

  SpawnAttributes attributes(POSIX_SPAWN_SETSID);
  SpawnArguments argv(executable, arguments);

  // glibc's posix_spawn returns only after the child has called exec, and returns exec's error
  // when it failed, so "could not be started" is told apart from "started and ended at once"
  // without waiting for the program.
  pid_t pid = 0;
  error = ::posix_spawn(&pid, argv.program(), &actions, attributes.get(), argv.argv(), environ);
  if (error != 0) throw startError(error, executable);
  g_child_watch_add(
      pid, [](GPid child, gint, gpointer) { g_spawn_close_pid(child); }, nullptr);
}

}  // namespace kiv::platform
