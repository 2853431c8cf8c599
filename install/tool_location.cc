/*
 * Redirects the five system tools to this build's tools folder under their own file names, so
 * "/usr/bin/ditto" becomes kToolsDirectory/ditto; any other path passes through unchanged.
 */
#include "install/tool_location.h"

#include <array>
#include <string_view>

#include "build_settings.h"

namespace kiv {

std::filesystem::path standardToolLocation(const std::string& toolPath) {
  static constexpr std::array<std::string_view, 5> kSystemTools = {
      "/usr/bin/hdiutil", "/usr/bin/ditto", "/usr/bin/lipo", "/usr/bin/codesign",
      "/usr/sbin/spctl"};
  for (std::string_view tool : kSystemTools) {
    if (toolPath == tool)
      return std::filesystem::path(build_settings::kToolsDirectory) /
             std::filesystem::path(toolPath).filename();
  }
  return toolPath;
}

}  // namespace kiv
