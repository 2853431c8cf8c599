// Stand-in for /usr/bin/codesign, verification only:
//   codesign --verify [--deep] [--strict] [-R REQUIREMENT] PATH
// A requirement starting with "=" is requirement text, otherwise the path of a file holding it.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/regular_file.h"
#include "tools/common/tool_error.h"
#include "tools/signature/bundle_signature.h"
#include "tools/signature/code_requirement.h"

namespace {

int usage() {
  std::cerr << "usage: codesign --verify [--deep] [--strict] [-R REQUIREMENT] PATH\n";
  return 2;
}

// The largest requirement file read; a requirement is one short line.
constexpr size_t kLargestRequirement = 1 << 20;

std::string requirementText(const std::string& argument) {
  if (!argument.empty() && argument[0] == '=') return argument.substr(1);
  return kiv::tools::readRegularFile(argument, kLargestRequirement);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  bool verify = false;
  bool strict = false;
  std::optional<std::string> requirement;
  std::vector<std::string> paths;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--verify" || argument == "-v") {
      verify = true;
    } else if (argument == "--deep") {
      // Every item of the bundle is sealed by one manifest, nested code included.
    } else if (argument == "--strict") {
      strict = true;
    } else if (argument == "-R" || argument == "--test-requirement") {
      if (i + 1 >= arguments.size()) return usage();
      requirement = arguments[++i];
    } else if (argument.rfind("-R=", 0) == 0) {
      requirement = argument.substr(3);
    } else if (!argument.empty() && argument[0] == '-') {
      return usage();
    } else {
      paths.push_back(argument);
    }
  }
  if (!verify || paths.size() != 1) return usage();
  try {
    kiv::tools::CodeRequirement wanted;
    // A requirement that was asked for but is empty fails rather than being skipped.
    if (requirement && requirement->empty()) throw kiv::tools::ToolError("empty requirement");
    if (requirement) wanted = kiv::tools::parseCodeRequirement(requirementText(*requirement));
    kiv::tools::BundleSigner signer =
        kiv::tools::verifyBundle(paths[0], KIV_CODESIGN_ANCHOR_FILE, strict);
    if ((wanted.identifier && *wanted.identifier != signer.identifier) ||
        (wanted.team && *wanted.team != signer.team)) {
      std::cerr << paths[0] << ": test-requirement: code does not satisfy the requirement\n";
      return 3;
    }
  } catch (const std::exception& error) {
    std::cerr << paths[0] << ": " << error.what() << "\n";
    return 1;
  }
  return 0;
}
