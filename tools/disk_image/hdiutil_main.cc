// Stand-in for /usr/bin/hdiutil, on squashfs images mounted through FUSE (tools/disk_image.h):
//   hdiutil attach [-readonly] [-nobrowse] [-noautoopen] -mountpoint M IMAGE
//   hdiutil detach M
//   hdiutil create -srcfolder FOLDER IMAGE
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/tool_error.h"
#include "tools/disk_image/disk_image.h"

namespace {

int usage() {
  std::cerr << "usage: hdiutil attach [-readonly] [-nobrowse] [-noautoopen] -mountpoint DIR "
               "IMAGE | detach DIR | create -srcfolder DIR IMAGE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return usage();
  const std::string verb = arguments[0];
  std::string option;  // the value of -mountpoint or -srcfolder
  std::vector<std::string> operands;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (verb == "attach" &&
        (argument == "-readonly" || argument == "-nobrowse" || argument == "-noautoopen"))
      continue;
    if ((verb == "attach" && argument == "-mountpoint") ||
        (verb == "create" && argument == "-srcfolder")) {
      if (i + 1 >= arguments.size() || !option.empty()) return usage();
      option = arguments[++i];
    } else if (!argument.empty() && argument[0] == '-') {
      return usage();
    } else {
      operands.push_back(argument);
    }
  }
  try {
    if (verb == "attach" && !option.empty() && operands.size() == 1) {
      // Only read-only attaching exists.
      kiv::tools::attachDiskImage(operands[0], option);
    } else if (verb == "detach" && option.empty() && operands.size() == 1) {
      kiv::tools::detachDiskImage(operands[0]);
    } else if (verb == "create" && !option.empty() && operands.size() == 1) {
      kiv::tools::createDiskImage(option, operands[0]);
    } else {
      return usage();
    }
  } catch (const std::exception& error) {
    std::cerr << "hdiutil: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
