#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "platform/files/bounded_read.h"
#include "platform/files/file_operations.h"
#include "platform/files/paths.h"
#include "platform/process/process.h"

namespace kiv::NativeInstaller {

namespace fs = std::filesystem;
using Kind = platform::PropertyListValue::Kind;

namespace {

// The largest Info.plist read; a bundle's is a few kilobytes.
constexpr size_t kLargestInfo = 16 << 20;

[[noreturn]] void fail(std::string_view key) {
  throw InstallerFailure::fromKey(key);
}

const std::string* stringValue(const platform::PropertyListValue& info, std::string_view key) {
  const platform::PropertyListValue* value = info.find(key);
  return value != nullptr && value->kind == Kind::string ? &value->text : nullptr;
}

// CFBundleVersion as text: a string unchanged, a number in decimal, anything else empty.
std::string versionText(const platform::PropertyListValue& info) {
  const platform::PropertyListValue* value = info.find("CFBundleVersion");
  if (value == nullptr) return "";
  switch (value->kind) {
    case Kind::string:
    case Kind::integer:
    case Kind::real:
    case Kind::boolean:
      return value->text;
    default:
      return "";
  }
}

// A signed 64-bit decimal integer with an optional sign; anything else is the largest value.
int64_t buildOf(std::string_view text) {
  constexpr int64_t kLargest = std::numeric_limits<int64_t>::max();
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return kLargest;
  // Accumulate negatively so that the smallest value parses too.
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return kLargest;
    int digit = c - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return kLargest;
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == std::numeric_limits<int64_t>::min()) return kLargest;
  return -value;
}

}  // namespace

platform::PropertyListValue metadata(const fs::path& bundle) {
  platform::PropertyListValue info = platform::parsePropertyList(
      platform::readRegularFile(bundle / "Contents" / "Info.plist", kLargestInfo));
  if (info.kind != Kind::dictionary) fail("invalidPackage");
  return info;
}

std::string designatedRequirement(const InstallConfiguration& configuration) {
  return "=anchor apple generic and identifier \"" + configuration.appId() +
         "\" and certificate leaf[subject.OU] = \"" + configuration.teamId() + "\"";
}

namespace {

// Whether the bundle is reached without a symbolic link, but for the system's links above the
// folder that holds it (an install folder below /home -> /var/home).
bool isFreeOfLinks(const fs::path& bundle) {
  return platform::isFreeOfSymlinksBelow(
      bundle, platform::standardized(bundle).parent_path().parent_path());
}

// The bundle's metadata, once its path and identifier are the product's.
platform::PropertyListValue productMetadata(const fs::path& bundle,
                                            const InstallConfiguration& configuration) {
  if (!isFreeOfLinks(bundle)) fail("invalidPath");
  platform::PropertyListValue info = metadata(bundle);
  const std::string* identifier = stringValue(info, "CFBundleIdentifier");
  if (identifier == nullptr || *identifier != configuration.appId()) fail("invalidPackage");
  return info;
}

bool isNewer(const platform::PropertyListValue& info, const InstallConfiguration& configuration) {
  return buildOf(versionText(info)) > configuration.buildNumber();
}

// The installed copy's Info.plist, or nothing when it is no readable dictionary: such a copy no
// longer verifies.
std::optional<platform::PropertyListValue> readableMetadata(const fs::path& bundle) {
  try {
    return metadata(bundle);
  } catch (const std::system_error&) {            // missing or unreadable: damaged
  } catch (const platform::PropertyListError&) {  // truncated or garbled: damaged
  } catch (const InstallerFailure&) {             // no dictionary: damaged
  }
  return std::nullopt;
}

// The installed copy's metadata when it names this product, nothing when it names none (a
// damaged copy); throws "invalidPath" for a copy reached through a link, "invalidPackage" for
// another product's bundle, and the read error for an item that is no folder.
std::optional<platform::PropertyListValue> installedMetadata(
    const fs::path& target, const InstallConfiguration& configuration) {
  if (!isFreeOfLinks(target)) fail("invalidPath");
  if (!platform::isDirectory(target)) metadata(target);  // a file is no copy of the product
  std::optional<platform::PropertyListValue> info = readableMetadata(target);
  const std::string* identifier = info ? stringValue(*info, "CFBundleIdentifier") : nullptr;
  if (identifier == nullptr) return std::nullopt;
  if (*identifier != configuration.appId()) fail("invalidPackage");
  return info;
}

// Whether the bundle's signature and the execution policy accept it; throws a tool's launch
// error.
bool signatureHolds(const fs::path& bundle, const InstallConfiguration& configuration,
                    const ToolLocation& tools) {
  try {
    run("/usr/bin/codesign",
        {"--verify", "--deep", "--strict", "-R", designatedRequirement(configuration),
         bundle.string()},
        tools);
    run("/usr/sbin/spctl", {"--assess", "--type", "execute", bundle.string()}, tools);
    return true;
  } catch (const InstallerFailure&) {  // a tool refused the bundle
    return false;
  }
}

}  // namespace

void checkInstalledCopy(const fs::path& target, const InstallConfiguration& configuration) {
  if (!platform::itemExists(target)) return;
  const std::optional<platform::PropertyListValue> info = installedMetadata(target, configuration);
  if (info && isNewer(*info, configuration)) fail("newer");
}

void verifyReplaceable(const fs::path& target, const InstallConfiguration& configuration,
                       const ToolLocation& tools) {
  if (!platform::itemExists(target)) return;
  const std::optional<platform::PropertyListValue> info = installedMetadata(target, configuration);
  if (!info) return;
  if (!isNewer(*info, configuration)) {
    try {
      verify(target, configuration, false, tools);
    } catch (const InstallerFailure&) {  // no longer verifies: replaced like an older copy
    }
    return;
  }
  if (signatureHolds(target, configuration, tools)) fail("newer");
}

void verify(const fs::path& bundle, const InstallConfiguration& configuration, bool exactVersion,
            const ToolLocation& tools) {
  const platform::PropertyListValue info = productMetadata(bundle, configuration);

  if (exactVersion) {
    const std::string* shortVersion = stringValue(info, "CFBundleShortVersionString");
    if (shortVersion == nullptr || *shortVersion != configuration.productVersion())
      fail("invalidPackage");
    if (versionText(info) != std::to_string(configuration.buildNumber())) fail("invalidPackage");
    const std::string* executable = stringValue(info, "CFBundleExecutable");
    if (executable == nullptr || executable->empty() || executable->find('/') != std::string::npos)
      fail("invalidPackage");
    const std::string architecture = configuration.arch() == "x64" ? "x86_64" : "arm64";
    run("/usr/bin/lipo",
        {(bundle / "Contents" / "MacOS" / *executable).string(), "-verify_arch", architecture},
        tools);
  } else if (isNewer(info, configuration)) {
    fail("newer");
  }

  // Both checks read every file of the bundle. Run at once, as two processes beside this thread,
  // they share those reads (a freshly mounted image is read through its file system once, not
  // twice); a failure of the signature check is still the one reported when both fail, and the
  // policy check is waited for on every path.
  const fs::path signatureTool = tools("/usr/bin/codesign");
  const fs::path policyTool = tools("/usr/sbin/spctl");
  std::optional<platform::RunningProcess> policy;
  std::exception_ptr policyNotStarted;
  try {
    policy.emplace(platform::RunningProcess::start(
        policyTool, {"--assess", "--type", "execute", bundle.string()}));
  } catch (const std::system_error&) {  // the launch error, reported after the signature check
    policyNotStarted = std::current_exception();
  }
  run("/usr/bin/codesign",
      {"--verify", "--deep", "--strict", "-R", designatedRequirement(configuration),
       bundle.string()},
      [&](const std::string&) { return signatureTool; });
  if (policyNotStarted) std::rethrow_exception(policyNotStarted);
  if (policy->finish().exitStatus != 0) fail("diskPermission");
}

}  // namespace kiv::NativeInstaller
