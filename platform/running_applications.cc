#include "platform/running_applications.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/bounded_read.h"
#include "platform/file_operations.h"
#include "platform/property_list.h"

namespace kiv::platform {

namespace fs = std::filesystem;

namespace {

// The largest Info.plist read; any bundle on the machine is scanned, so a pipe or a huge file
// must neither block nor exhaust memory.
constexpr size_t kLargestInfo = 16 << 20;

bool endsWith(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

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
    if (endsWith(path, kDeleted)) path.resize(path.size() - kDeleted.size());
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

std::optional<std::string> bundleIdentifierOf(const fs::path& executable) {
  for (fs::path folder = executable.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (!endsWith(folder.filename().string(), ".app")) continue;
    try {
      PropertyListValue info =
          parsePropertyList(readRegularFile(folder / "Contents" / "Info.plist", kLargestInfo));
      const PropertyListValue* identifier = info.find("CFBundleIdentifier");
      if (identifier != nullptr && identifier->kind == PropertyListValue::Kind::string)
        return identifier->text;
    } catch (const std::exception&) {
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<pid_t> runningApplications(const std::string& bundleIdentifier) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    pid_t pid = 0;
    auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size() || pid <= 0) continue;
    const std::string proc = "/proc/" + name;
    if (!belongsToCurrentUser(proc)) continue;
    std::optional<fs::path> executable = executableOf(proc);
    if (!executable) continue;
    if (bundleIdentifierOf(*executable) == bundleIdentifier) found.push_back(pid);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void terminateApplications(const std::string& bundleIdentifier) {
  for (pid_t pid : runningApplications(bundleIdentifier)) ::kill(pid, SIGTERM);
}

}  // namespace kiv::platform
