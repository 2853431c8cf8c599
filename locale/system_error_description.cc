#include "locale/system_error_description.h"

#include <string_view>
#include <system_error>

#include "locale/interface_languages.h"
#include "locale/localized.h"
#include "platform/files/file_error.h"
#include "platform/text/system_error_text.h"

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

// The language's own sentence for key without its system part ("{1}" and the separator
// before it), with the file's name; none when the language has no sentence of its own or its
// sentence goes on after the system part.
std::optional<std::string> sentenceAlone(const Catalog& catalog, const std::string& language,
                                         const std::string& key, const std::string& fileName) {
  const auto table = catalog.find(language);
  if (table == catalog.end()) return std::nullopt;
  const auto found = table->second.find(key);
  if (found == table->second.end()) return std::nullopt;
  std::string sentence = found->second;
  const size_t reason = sentence.rfind("{1}");
  if (reason == std::string::npos || reason + 3 != sentence.size()) return std::nullopt;
  sentence.resize(reason);
  // ":", "：" (full width) and the spaces before the system part.
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view separator : {" ", ":", "\uff1a"}) {
      if (sentence.ends_with(separator)) {
        sentence.resize(sentence.size() - separator.size());
        trimmed = true;
      }
    }
  }
  if (const size_t name = sentence.find("{0}"); name != std::string::npos)
    sentence.replace(name, 3, fileName);
  return sentence;
}

bool isErrno(const std::error_code& code) {
  return code.category() == std::generic_category() || code.category() == std::system_category();
}

}  // namespace

std::optional<std::string> localizedSystemError(const std::exception& error, const Catalog& catalog,
                                                const std::string& language) {
  const auto* system = dynamic_cast<const std::system_error*>(&error);
  if (!system || !isErrno(system->code())) return std::nullopt;
  const auto translated = systemErrorText(system->code().value(), language);
  const std::string description =
      translated ? *translated : platform::systemErrorText(system->code().value(), {});
  if (const auto* file = dynamic_cast<const platform::FileError*>(system)) {
    const std::string key = frameKey(file->operation());
    const auto english = catalog.find("en");
    if (english == catalog.end() || !english->second.contains(key)) return std::nullopt;
    const std::string name = isolated(file->fileName(), language);
    // Without the system's words in the language, the sentence says what failed on its own.
    if (!translated)
      if (auto sentence = sentenceAlone(catalog, language, key, name)) return sentence;
    return lookup(catalog, language, key, {name, isolated(description, language)});
  }
  // what() is "<prefix>: <description in the process's locale>".
  const std::string text = system->what();
  const std::string suffix = ": " + system->code().message();
  if (!text.ends_with(suffix)) return std::nullopt;
  return text.substr(0, text.size() - suffix.size()) + ": " + isolated(description, language);
}

}  // namespace kiv
