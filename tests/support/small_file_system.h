#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kiv::testing {

// A tmpfs of a given size mounted on a new folder, unmounted again at the end: a disk that
// fills up. Mounting needs the right to mount (the tests run as root); mounted() says whether
// it worked and why() why not.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path folder, uint64_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::filesystem::path& path() const { return folder_; }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace kiv::testing
