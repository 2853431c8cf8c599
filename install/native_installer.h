#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "config/install_configuration.h"
#include "install/clean_up_failure.h"
#include "install/tool_location.h"
#include "platform/plist/property_list.h"

namespace kiv::NativeInstaller {

// Tells whether an application with the bundle identifier is running.
using ApplicationTest = std::function<bool(const std::string& bundleIdentifier)>;
// Asks every running application with the bundle identifier to quit.
using TerminateAction = std::function<void(const std::string& bundleIdentifier)>;
// Blocks the calling thread for a number of seconds.
using WaitAction = std::function<void(double seconds)>;

// Runs a tool (absolute path, no shell) and returns its standard output. Throws the launch
// error (std::system_error) or the "diskPermission" InstallerFailure for a non-zero exit.
std::string run(const std::string& path, const std::vector<std::string>& arguments,
                const ToolLocation& tools = standardToolLocation);

// The dictionary of the bundle's Contents/Info.plist (XML or binary). Throws the read or parse
// error unchanged, or "invalidPackage" when the top level is no dictionary.
platform::PropertyListValue metadata(const std::filesystem::path& bundle);

// The designated requirement text the bundle's signature must satisfy.
std::string designatedRequirement(const InstallConfiguration& configuration);

// Proves the bundle is the configured product: exactly this release (exactVersion) or the same
// product at a build not newer; identity, architecture, signature and policy. Throws.
void verify(const std::filesystem::path& bundle, const InstallConfiguration& configuration,
            bool exactVersion, const ToolLocation& tools = standardToolLocation);

// The checks of an installed copy at target that need no tool, before anything is downloaded:
// nothing there, a copy whose Info.plist names no product (damaged: the installation repairs
// it), or the product's identifier at a build not newer than the configured one. Throws "newer"
// (without the tools a damaged newer copy cannot be told apart), "invalidPackage" for another
// product's bundle, "invalidPath", or the read error for an item that is no folder.
void checkInstalledCopy(const std::filesystem::path& target,
                        const InstallConfiguration& configuration);

// Whether the installation may replace what stands at target: nothing, a copy that verifies in
// the comparison mode, or one that no longer verifies (a damaged copy is repaired: replaced like
// an older one). Throws "newer" for a newer build that still verifies, "invalidPackage" for a
// bundle whose readable identifier is another product's, "invalidPath", or a tool's launch error.
void verifyReplaceable(const std::filesystem::path& target,
                       const InstallConfiguration& configuration,
                       const ToolLocation& tools = standardToolLocation);

// True when the platform's list of running applications holds one with the identifier.
bool defaultApplicationIsRunning(const std::string& bundleIdentifier);
// Sends the normal quit request to every running application with the identifier.
void defaultTerminate(const std::string& bundleIdentifier);
// Sleeps the calling thread.
void defaultWait(double seconds);

// Asks every running instance to quit once and polls until none is left (true) or the timeout
// has passed (false). Never throws.
bool requestGracefulTermination(
    const std::string& bundleIdentifier, double timeout = 20.0, double pollInterval = 0.2,
    const ApplicationTest& applicationIsRunning = defaultApplicationIsRunning,
    const TerminateAction& terminate = defaultTerminate, const WaitAction& wait = defaultWait);

// On a fresh installation removes the product's token files from its credentials folder, and
// the folder once empty. Throws InstallerFailure or the file error.
void clearStaleCredentialsIfFreshInstall(bool targetExisted,
                                         const std::filesystem::path& homeDirectory,
                                         const std::string& productName);

// A completed installation: where the bundle now is, and the clean-ups that could not be done
// (the image still attached, a copy beside the target, ...): the work folder keeps their record
// and the next installation finishes them first.
struct Installation {
  std::filesystem::path bundle;
  std::vector<CleanUpFailure> unfinished;
};

// Installs the bundle of a downloaded disk image into parent. Throws InstallerFailure
// ("quitManually" with reason applicationRunning while it runs) or the platform's error. Every
// step's undo is registered as the step succeeds (InstallTransaction): the mount, copy and work
// folder it made are gone when it returns, except after a failed rollback ("recovery"), which
// leaves the staged name as the rename left them, and except what a failed undo left, which the
// work folder keeps recorded for the next installation (and, on success, the result reports).
// An installed copy that no longer verifies is repaired like an older one (verifyReplaceable).
// What an earlier installation left in its work folder and beside the target is cleared first
// (WorkFolder::finishAbandoned). Once the bundle is verified in place, its desktop entry is
// written (DesktopEntry::write); a failure there does not fail the installation.
Installation install(const std::filesystem::path& dmg, const std::filesystem::path& parent,
                     const InstallConfiguration& configuration,
                     const ApplicationTest& applicationIsRunning = defaultApplicationIsRunning,
                     const ToolLocation& tools = standardToolLocation);

}  // namespace kiv::NativeInstaller
