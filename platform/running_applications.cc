#include "platform/running_applications.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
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

std::optional<fs::path> executableOf(pid_t pid) {
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[4096];
  ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return std::nullopt;
  std::string path(buffer, static_cast<size_t>(n));
  if (endsWith(path, " (deleted)")) return std::nullopt;
  return fs::path(path);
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
    std::optional<fs::path> executable = executableOf(pid);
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
