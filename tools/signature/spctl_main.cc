// Stand-in for /usr/sbin/spctl: "spctl --assess --type execute PATH" accepts a bundle whose
// signature is valid, complete and chains to the trusted anchor.
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/tool_error.h"
#include "tools/signature/bundle_signature.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  bool assess = false;
  // --type defaults to execute, so it may be left out; only execute or its short form exec passes
  // the check below.
  std::string type = "execute";
  std::vector<std::string> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--assess" || argument == "-a") {
      assess = true;
    } else if (argument == "--type" || argument == "-t") {
      // Status 2 covers every usage problem, including --type with no value and an unknown option.
      if (i + 1 >= arguments.size()) return 2;
      type = arguments[++i];
    } else if (argument == "-v" || argument == "--verbose") {
    } else if (!argument.empty() && argument[0] == '-') {
      return 2;
    } else {
      paths.push_back(argument);
    }
  }
  if (!assess || (type != "execute" && type != "exec") || paths.size() != 1) {
    std::cerr << "usage: spctl --assess --type execute PATH\n";
    return 2;
  }
  try {
    // Verification here is always strict, so links leaving the bundle and writable or setuid items
    // are rejected; the returned signer is not compared with any identifier or team.
    kiv::tools::verifyBundle(paths[0], KIV_CODESIGN_ANCHOR_FILE, true);
  } catch (const std::exception& error) {
    std::cerr << paths[0] << ": rejected (" << error.what() << ")\n";
    // Rejection gives status 3, apart from 2 for usage and 0 for acceptance.
    return 3;
  }
  return 0;
}
