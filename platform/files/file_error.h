#pragma once
#include <filesystem>
#include <string>
#include <system_error>

namespace kiv::platform {

// A failed operation on a file: errno, what was to be done ("opened", "saved", ...) and the
// file's name. what() is the English text, "The file “x” couldn’t be opened: <strerror>"; the
// parts let the caller say it in the user's language.
class FileError : public std::system_error {
 public:
  FileError(int error, std::string operation, const std::filesystem::path& path);

  const std::string& operation() const { return operation_; }
  const std::string& fileName() const { return fileName_; }
  // In English whatever the process's locale is.
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string operation_;
  std::string fileName_;
  std::string text_;
};

// A FileError for errno, naming the operation and path.
FileError fileError(int error, const std::string& operation, const std::filesystem::path& path);

}  // namespace kiv::platform
