/*
 * Starts a tool through the tool mapping and returns its captured output; any non-zero exit
 * becomes the "diskPermission" failure.
 */
#include "config/installer_failure.h"
#include "install/native_installer.h"
#include "platform/process/process.h"

namespace kiv::NativeInstaller {

std::string run(const std::string& path, const std::vector<std::string>& arguments,
                const ToolLocation& tools) {
  platform::ProcessResult result = platform::runProcess(tools(path), arguments);
  if (result.exitStatus != 0) throw InstallerFailure::fromKey("diskPermission");
  return std::move(result.output);
}

}  // namespace kiv::NativeInstaller
