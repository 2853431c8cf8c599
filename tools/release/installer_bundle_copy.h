#pragma once
#include <filesystem>
#include <string>

namespace kiv::release {

// Copies an installer bundle to destination, which must not exist yet, with document as its
// Contents/Resources/configuration.json. The copy is made under a temporary name beside
// destination and renamed into place at the end, so a failure leaves nothing behind. Throws
// std::runtime_error or std::filesystem::filesystem_error.
void copyInstallerBundle(const std::filesystem::path& source,
                         const std::filesystem::path& destination, const std::string& document);

}  // namespace kiv::release
