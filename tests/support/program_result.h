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

// Runs a program with the given environment and this process's run settings (no shell),
// collecting both output streams; a program still running after a minute without output is
// killed.
ProgramResult runProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment);

// What a test's child keeps even with an environment of its own, as NAME=value: the sanitizers'
// options, and GDK_DEBUG, with which a sanitizer run draws its windows without GL.
std::vector<std::string> runSettings();

}  // namespace kiv::testing
