// Stand-in for /usr/bin/ditto: "ditto SRC DST" copies a bundle tree.
#include <iostream>

#include "tools/common/tool_error.h"
#include "tools/copy/tree_copy.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ditto SOURCE DESTINATION\n";
    return 2;
  }
  try {
    kiv::tools::copyTree(argv[1], argv[2]);
  } catch (const std::exception& error) {
    std::cerr << "ditto: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
