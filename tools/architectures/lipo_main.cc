// Stand-in for /usr/bin/lipo: "lipo FILE -verify_arch ARCH..." succeeds when every named
// architecture is in the file; "lipo -archs FILE" prints them.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/architectures/executable_architectures.h"
#include "tools/common/tool_error.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string file;
  std::vector<std::string> wanted;
  bool verify = false;
  bool list = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "-verify_arch") {
      verify = true;
      // Collects each following argument that does not start with '-', so "-verify_arch x86_64
      // arm64 -archs" takes two names and leaves -archs for the next pass.
      while (i + 1 < arguments.size() && arguments[i + 1].rfind('-', 0) != 0)
        wanted.push_back(arguments[++i]);
    } else if (arguments[i] == "-archs") {
      list = true;
    } else if (arguments[i].rfind('-', 0) != 0 && file.empty()) {
      file = arguments[i];
    } else {
      std::cerr << "lipo: unknown argument " << arguments[i] << "\n";
      return 2;
    }
  }
  // verify == list rejects both modes at once or neither. Usage errors exit 2, while a missing
  // architecture or a failed read exits 1.
  if (file.empty() || verify == list || (verify && wanted.empty())) {
    std::cerr << "usage: lipo FILE -verify_arch ARCH... | lipo -archs FILE\n";
    return 2;
  }
  try {
    std::vector<std::string> present = kiv::tools::executableArchitectures(file);
    if (list) {
      // Prints the names on one line separated by single spaces, for example "x86_64 arm64".
      for (size_t i = 0; i < present.size(); ++i) std::cout << (i ? " " : "") << present[i];
      std::cout << "\n";
      return 0;
    }
    for (const std::string& architecture : wanted)
      if (std::find(present.begin(), present.end(), architecture) == present.end()) return 1;
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "lipo: " << error.what() << "\n";
    return 1;
  }
}
