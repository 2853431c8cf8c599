/*
 * Runs a program as a child with its standard output on a pipe, reads that output a line at a time
 * against a deadline, and tracks whether the child has been reaped. hasExited reaps at most once
 * and keeps the wait status that exitStatus decodes; waitForExit polls hasExited, and the
 * destructor kills and reaps only a child not yet reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace kiv::testing {

ChildProcess::ChildProcess(const std::filesystem::path& executable,
                           const std::vector<std::string>& arguments) {
  int ends[2];
  // Both ends close on exec; the dup2 copy onto standard output does not, so the child keeps only
  // that descriptor.
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  std::vector<std::string> copies = arguments;
  std::string program = executable.string();
  std::vector<char*> argv = {program.data()};
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  output_ = ends[0];
  if (error != 0) {
    ::close(output_);
    throw std::runtime_error("spawn failed");
  }
}

ChildProcess::~ChildProcess() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(output_);
}

std::string ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd entry{output_, POLLIN, 0};
    // The extra millisecond keeps poll from returning at once when under a millisecond remains; a
    // timeout loops back to the deadline check.
    if (::poll(&entry, 1, static_cast<int>(left.count()) + 1) <= 0) continue;
    char c = 0;
    // End of file or an error ends the read and returns whatever partial line arrived.
    if (::read(output_, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool ChildProcess::hasExited() {
  if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return reaped_;
}

int ChildProcess::exitStatus() const {
  return reaped_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polled every 5 ms; the last call catches an exit right at the deadline.
  while (!hasExited() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return hasExited();
}

}  // namespace kiv::testing
