#pragma once
#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kiv::platform {

// The argument vector of a child process: the program's path, then the arguments.
class SpawnArguments {
 public:
  SpawnArguments(const std::filesystem::path& executable,
                 const std::vector<std::string>& arguments);
  SpawnArguments(const SpawnArguments&) = delete;
  SpawnArguments& operator=(const SpawnArguments&) = delete;

  const char* program() const { return strings_.front().c_str(); }
  char* const* argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Spawn attributes under which the child starts with default signal handling and an empty signal
// mask, whatever the spawning thread has, plus the extra flags. Throws std::system_error.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extraFlags = 0);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

}  // namespace kiv::platform
