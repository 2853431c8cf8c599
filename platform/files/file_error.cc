/*
 * Builds FileError's English message once, at construction, from the errno, the operation and the
 * path's last component.
 */
#include "platform/files/file_error.h"

#include <utility>

#include "platform/text/system_error_text.h"

namespace kiv::platform {

// text_ is built from operation_ and fileName_, so those two must stay declared before it.
FileError::FileError(int error, std::string operation, const std::filesystem::path& path)
    : std::system_error(error, std::generic_category()),
      operation_(std::move(operation)),
      fileName_(path.filename().string()),
      text_("The file “" + fileName_ + "” couldn’t be " + operation_ + ": " +
            systemErrorText(error, {})) {}

FileError fileError(int error, const std::string& operation, const std::filesystem::path& path) {
  return FileError(error, operation, path);
}

}  // namespace kiv::platform
