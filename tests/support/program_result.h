#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiv::testing {

struct ProgramResult {
  int exitStatus = -1;  // -1 when the child did not exit normally
  std::string standardOutput;
  std::string standardError;
};

// Runs a program with exactly the given environment (no shell), collecting both output streams;
// a program still running after a minute without output is killed.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment);

}  // namespace kiv::testing
