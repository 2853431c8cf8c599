#include "locale/system_error_description.h"

#include <system_error>

#include "locale/interface_languages.h"
#include "locale/localized.h"
#include "platform/files/file_error.h"

namespace kiv {

namespace {

// Keeps a name or a system text that runs the other way from breaking a right-to-left sentence
// (first-strong isolate ... pop directional isolate).
std::string isolated(const std::string& text, const std::string& language) {
  if (!isRightToLeft(language)) return text;
  return "\u2068" + text + "\u2069";
}

// "fileNotOpened" for "opened".
std::string frameKey(const std::string& operation) {
  std::string key = "fileNot" + operation;
  if (!operation.empty()) key[7] = static_cast<char>(key[7] - 'a' + 'A');
  return key;
}

bool isErrno(const std::error_code& code) {
  return code.category() == std::generic_category() || code.category() == std::system_category();
}

}  // namespace

std::optional<std::string> localizedSystemError(const std::exception& error, const Catalog& catalog,
                                                const std::string& language) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system || !isErrno(system->code())) return std::nullopt;
  const std::string description = systemErrorText(system->code().value(), language);
  if (const auto* file = dynamic_cast<const platform::FileError*>(system)) {
    const std::string key = frameKey(file->operation());
    const auto english = catalog.find("en");
    if (english == catalog.end() || !english->second.contains(key)) return std::nullopt;
    return lookup(catalog, language, key,
                  {isolated(file->fileName(), language), isolated(description, language)});
  }
  // what() is "<prefix>: <description in the process's locale>".
  const std::string text = system->what();
  const std::string suffix = ": " + system->code().message();
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size()) + ": " + isolated(description, language);
}

}  // namespace kiv
