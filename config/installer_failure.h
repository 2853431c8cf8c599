#pragma once
#include <exception>
#include <string>
#include <string_view>

namespace kiv {

enum class InstallerFailureReason {
  general,             // every failure but the next
  applicationRunning,  // the product runs and must quit before it can be replaced
};

// The installer's own failure: a user-visible message, already localized, and a reason.
class InstallerFailure : public std::exception {
 public:
  InstallerFailure(std::string message, InstallerFailureReason reason)
      : message_(std::move(message)), reason_(reason) {}

  // A failure of reason general whose message is the catalog text for key.
  static InstallerFailure fromKey(std::string_view key,
                                  InstallerFailureReason reason = InstallerFailureReason::general);

  const std::string& message() const { return message_; }
  InstallerFailureReason reason() const { return reason_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  InstallerFailureReason reason_;
};

// The text a user sees for an error: the message of an InstallerFailure, otherwise the
// platform's description of the error.
// System errors are said in the interface language.
std::string userVisibleText(const std::exception& error);
std::string userVisibleText(const std::exception_ptr& error);

}  // namespace kiv
