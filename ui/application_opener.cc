/*
 * Resolves a bundle's program through DesktopEntry, then either starts it detached or checks that
 * the bundle identifier's desktop entry launches that very program.
 */
#include "ui/application_opener.h"

#include "install/desktop_entry.h"
#include "platform/process/detached_process.h"

namespace kiv {

void openApplicationBundle(const std::filesystem::path& bundle) {
  platform::startDetached(DesktopEntry::program(bundle));
}

std::optional<platform::DesktopApplication> desktopEntryFor(const std::filesystem::path& bundle,
                                                            const std::string& bundleIdentifier) {
  std::optional<platform::DesktopApplication> entry =
      platform::DesktopApplication::load(DesktopEntry::location(bundleIdentifier));
  // A missing entry and an entry whose executable is a different path both give none, so the
  // caller falls back to starting the bundle.
  if (!entry || entry->executable() != DesktopEntry::program(bundle)) return std::nullopt;
  return entry;
}

}  // namespace kiv
