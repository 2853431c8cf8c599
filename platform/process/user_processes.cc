#include "platform/process/user_processes.h"

#include <signal.h>
#include <sys/pidfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/files/bounded_read.h"
#include "platform/files/file_operations.h"

namespace kiv::platform {

namespace fs = std::filesystem;

namespace {

// The largest /proc/PID/status or cmdline read.
constexpr size_t kLargestProcFile = 64 << 10;

// Whether the process's real and effective user are this process's real user. The status file
// is readable for every process, non-dumpable ones included.
bool belongsToCurrentUser(const std::string& proc) {
  std::string status;
  try {
    status = readRegularFile(proc + "/status", kLargestProcFile);
  } catch (const std::exception&) {
    return false;
  }
  const size_t line = status.find("\nUid:");
  if (line == std::string::npos) return false;
  const char* cursor = status.c_str() + line + 5;
  const char* end = status.c_str() + status.size();
  const uid_t self = currentUserId();
  for (int field = 0; field < 2; ++field) {  // real, then effective
    while (cursor < end && (*cursor == ' ' || *cursor == '\t')) ++cursor;
    uid_t uid = 0;
    auto [next, parsed] = std::from_chars(cursor, end, uid);
    if (parsed != std::errc() || uid != self) return false;
    cursor = next;
  }
  return true;
}

// The executable's path. A deleted or replaced one keeps its path, which still names its bundle.
// A non-dumpable process hides its exe link from the rest of its user; its first argument
// stands in when it is an absolute path.
std::optional<fs::path> executableOf(const std::string& proc) {
  const std::string link = proc + "/exe";
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n > 0 && static_cast<size_t>(n) < sizeof buffer) {
    std::string path(buffer, static_cast<size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return fs::path(path);
  }
  if (n >= 0 || errno != EACCES) return std::nullopt;
  try {
    const std::string arguments = readRegularFile(proc + "/cmdline", kLargestProcFile);
    const std::string first = arguments.substr(0, arguments.find('\0'));
    if (!first.empty() && first.front() == '/') return fs::path(first);
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::vector<UserProcess> processesOfCurrentUser(const ExecutableFilter& wanted) {
  std::vector<UserProcess> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    // First the handle, then what /proc says: a process id reused in between cannot lend its
    // identity to the handle's process.
    FileDescriptor handle(::pidfd_open(pid, 0));
    if (!handle.valid() && errno == ESRCH) continue;
    const std::string proc = "/proc/" + name;
    if (!belongsToCurrentUser(proc)) continue;
    std::optional<fs::path> executable = executableOf(proc);
    if (!executable || (wanted && !wanted(*executable))) continue;
    found.push_back({pid, std::move(*executable), std::move(handle)});
  }
  std::sort(found.begin(), found.end(),
            [](const UserProcess& a, const UserProcess& b) { return a.pid < b.pid; });
  return found;
}

void requestQuit(const UserProcess& process) {
  if (process.handle.valid()) ::pidfd_send_signal(process.handle.get(), SIGTERM, nullptr, 0);
}

}  // namespace kiv::platform
