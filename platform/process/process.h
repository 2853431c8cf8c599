#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files/file_descriptor.h"

namespace kiv::platform {

// How a child process ended and what it wrote to standard output.
struct ProcessResult {
  int exitStatus = -1;  // the exit code, or -1 when a signal ended the process
  std::string output;
};

// A child process started with standard output captured, standard error to /dev/null and
// standard input inherited; it runs beside its caller (no thread: the caller collects it).
class RunningProcess {
 public:
  // Starts the executable at an absolute path with the arguments (no shell, no search path). A
  // launch failure throws std::system_error.
  static RunningProcess start(const std::filesystem::path& executable,
                              const std::vector<std::string>& arguments);

  RunningProcess(RunningProcess&& other) noexcept;
  RunningProcess& operator=(RunningProcess&&) = delete;
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  // One not finished is still waited for (its output dropped), so no child is left behind.
  ~RunningProcess();

  // Reads its output to the end and waits for it to end; once.
  ProcessResult finish();

 private:
  RunningProcess(std::filesystem::path executable, pid_t pid, FileDescriptor output);

  std::filesystem::path executable_;
  pid_t pid_ = -1;  // -1 once finished
  FileDescriptor output_;
};

// Starts the executable as RunningProcess::start does and waits for it to end.
ProcessResult runProcess(const std::filesystem::path& executable,
                         const std::vector<std::string>& arguments);

}  // namespace kiv::platform
