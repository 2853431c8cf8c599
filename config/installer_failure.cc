/*
 * Builds InstallerFailures from catalog keys and turns any error into user-visible text: an
 * InstallerFailure's own message first, then a localized system-error description, then the
 * exception's what().
 */
#include "config/installer_failure.h"

#include "locale/installer_locale.h"
#include "locale/localized.h"
#include "locale/system_error_description.h"

namespace kiv {

InstallerFailure InstallerFailure::fromKey(std::string_view key, InstallerFailureReason reason) {
  return InstallerFailure(L(key), reason);
}

std::string userVisibleText(const std::exception& error) {
  if (auto* failure = dynamic_cast<const InstallerFailure*>(&error)) return failure->message();
  if (auto text =
          localizedSystemError(error, InstallerLocale::catalog(), InstallerLocale::language()))
    return *text;
  return error.what();
}

std::string userVisibleText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return userVisibleText(e);
  } catch (...) {  // an error of no known type still has a text
    // A thrown value that is not a std::exception still gets text: the catalog's "incomplete"
    // message.
    return L("incomplete");
  }
}

}  // namespace kiv
