#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace kiv::platform {

// Starts the executable at an absolute path with the arguments (no shell, no search path),
// detached from this process: a session of its own, working directory "/", standard streams on
// /dev/null, no other inherited descriptor, default signal handling. Returns once the program
// has been executed, without waiting for it to end; throws std::system_error when it could not
// be (missing, not executable, not a program). The ended child is reaped by the main loop.
void startDetached(const std::filesystem::path& executable,
                   const std::vector<std::string>& arguments = {});

}  // namespace kiv::platform
