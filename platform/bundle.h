#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace kiv::platform {

// An application bundle laid out as "<name>.app/Contents/{MacOS,Resources}".
class Bundle {
 public:
  explicit Bundle(std::filesystem::path resources) : resources_(std::move(resources)) {}

  // The bundle of the running executable: "../Resources" beside its "MacOS" folder.
  static const Bundle& main();

  // The resource "<name>.<extension>" when something exists at that path.
  std::optional<std::filesystem::path> resource(std::string_view name,
                                                std::string_view extension) const;

  const std::filesystem::path& resources() const { return resources_; }

 private:
  std::filesystem::path resources_;
};

}  // namespace kiv::platform
