#include "install/running_applications.h"

#include <optional>
#include <string_view>

#include "platform/files/bounded_read.h"
#include "platform/plist/property_list.h"
#include "platform/process/user_processes.h"

namespace kiv {

namespace fs = std::filesystem;

namespace {

// The largest Info.plist read; any bundle on the machine is scanned, so a pipe or a huge file
// must neither block nor exhaust memory.
constexpr size_t kLargestInfo = 16 << 20;

// The identifier in the Info.plist of the nearest ".app" folder enclosing the executable.
std::optional<std::string> bundleIdentifierOf(const fs::path& executable) {
  for (fs::path folder = executable.parent_path(); folder.has_relative_path();
       folder = folder.parent_path()) {
    if (!folder.filename().string().ends_with(".app")) continue;
    try {
      platform::PropertyListValue info = platform::parsePropertyList(
          platform::readRegularFile(folder / "Contents" / "Info.plist", kLargestInfo));
      const platform::PropertyListValue* identifier = info.find("CFBundleIdentifier");
      if (identifier != nullptr && identifier->kind == platform::PropertyListValue::Kind::string)
        return identifier->text;
    } catch (const std::exception&) {  // unreadable or malformed: not the product's bundle
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<platform::UserProcess> runningApplicationProcesses(
    const std::string& bundleIdentifier) {
  return platform::processesOfCurrentUser([&](const fs::path& executable) {
    return bundleIdentifierOf(executable) == bundleIdentifier;
  });
}

std::vector<pid_t> runningApplications(const std::string& bundleIdentifier) {
  std::vector<pid_t> found;
  for (const platform::UserProcess& process : runningApplicationProcesses(bundleIdentifier))
    found.push_back(process.pid);
  return found;
}

void terminateApplications(const std::string& bundleIdentifier) {
  for (const platform::UserProcess& process : runningApplicationProcesses(bundleIdentifier))
    platform::requestQuit(process);
}

}  // namespace kiv
