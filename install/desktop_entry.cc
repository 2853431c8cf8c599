#include "install/desktop_entry.h"

#include <string_view>

#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "platform/desktop/desktop_entry_file.h"
#include "platform/desktop/theme_icon.h"
#include "platform/files/file_operations.h"
#include "platform/files/files.h"
#include "platform/files/paths.h"

namespace kiv::DesktopEntry {

namespace fs = std::filesystem;

namespace {

constexpr int kIconSize = 256;

// A name of one plain component, so a file is looked for in the bundle and nowhere else.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

const std::string* stringValue(const platform::PropertyListValue& info, std::string_view key) {
  const platform::PropertyListValue* value = info.find(key);
  if (!value || value->kind != platform::PropertyListValue::Kind::string) return nullptr;
  return &value->text;
}

std::string displayName(const platform::PropertyListValue& info,
                        const InstallConfiguration& configuration) {
  for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
    const std::string* name = stringValue(info, key);
    if (name && !name->empty() && platform::isDesktopEntryText(*name)) return *name;
  }
  return configuration.productName();
}

// The bundle's icon file in Contents/Resources; ".icns" is added to a name without extension.
std::optional<fs::path> iconFile(const fs::path& bundle, const platform::PropertyListValue& info) {
  const std::string* name = stringValue(info, "CFBundleIconFile");
  if (!name || !isPlainName(*name)) return std::nullopt;
  fs::path file = bundle / "Contents/Resources" / *name;
  if (!file.has_extension()) file += ".icns";
  return file;
}

// Puts the bundle's icon into the theme; false when the bundle has none that decodes.
bool installIcon(const fs::path& bundle, const platform::PropertyListValue& info,
                 const std::string& identifier) {
  const fs::path icon = iconLocation(identifier);
  platform::createDirectory(icon.parent_path(), 0700, true);
  platform::removeAbandonedTemporaries(icon);
  if (std::optional<fs::path> file = iconFile(bundle, info)) {
    try {
      platform::writeThemeIcon(*file, icon, kIconSize);
      return true;
    } catch (const std::runtime_error&) {  // an icon that does not decode: the entry goes without
    }
  }
  if (platform::itemExists(icon)) platform::removeItem(icon);
  return false;
}

}  // namespace

fs::path location(const std::string& bundleIdentifier) {
  return platform::userDataDirectory() / "applications" / (bundleIdentifier + ".desktop");
}

fs::path iconLocation(const std::string& bundleIdentifier) {
  return platform::userDataDirectory() / "icons/hicolor" /
         (std::to_string(kIconSize) + "x" + std::to_string(kIconSize)) / "apps" /
         (bundleIdentifier + ".png");
}

fs::path program(const fs::path& bundle) {
  const platform::PropertyListValue info = NativeInstaller::metadata(bundle);
  const std::string* executable = stringValue(info, "CFBundleExecutable");
  if (!executable || !isPlainName(*executable)) throw InstallerFailure::fromKey("invalidPackage");
  return bundle / "Contents/MacOS" / *executable;
}

void write(const fs::path& bundle, const InstallConfiguration& configuration) {
  const fs::path executable = program(bundle);
  const platform::PropertyListValue info = NativeInstaller::metadata(bundle);
  const std::string& identifier = configuration.appId();
  const bool icon = installIcon(bundle, info, identifier);
  const fs::path entry = location(identifier);
  platform::createDirectory(entry.parent_path(), 0700, true);
  // What an installation killed while writing left; the instance lock makes this the only writer.
  platform::removeAbandonedTemporaries(entry);
  platform::writeDesktopEntry(entry, {.name = displayName(info, configuration),
                                      .program = executable,
                                      .icon = icon ? identifier : "",
                                      .categories = "Office;",
                                      .windowClass = identifier});
}

}  // namespace kiv::DesktopEntry
