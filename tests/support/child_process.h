#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::testing {

// A child process started for a test; killed (SIGKILL) and reaped when the object ends.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& executable, const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Reads standard output until a full line arrives or the timeout passes; returns the line.
  std::string readLine(std::chrono::milliseconds timeout);
  // Reaps the process if it has ended; true once it has.
  bool hasExited();
  // Waits until the process has ended and is reaped, or the timeout passes; true once reaped.
  bool waitForExit(std::chrono::milliseconds timeout);
  // The exit code once reaped, or -1 (still running, or ended by a signal).
  int exitStatus() const;

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace kiv::testing
