#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kiv::release {

// Wrong use of the command line: a missing, unknown or malformed option.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one run of kiv-release was asked to do.
struct ReleaseRequest {
  std::filesystem::path image;
  std::string environment;
  std::string ring;
  std::string arch;
  std::string productVersion;
  int64_t buildNumber = 0;
  std::string gitSha;
  std::string teamId;
  std::string downloadToken;
  std::optional<std::filesystem::path> output;           // configuration.json to write
  std::optional<std::filesystem::path> installerBundle;  // bundle to copy ...
  std::optional<std::filesystem::path> bundleOutput;     // ... to here, with the configuration
  bool help = false;

  // Reads the options (without the program name); throws UsageError.
  static ReleaseRequest parse(const std::vector<std::string>& arguments);
};

// The --help text: every option and what the tool checks.
std::string helpText();

}  // namespace kiv::release
