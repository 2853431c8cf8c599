#include "locale/localized.h"

namespace kiv {

namespace {

const std::string* find(const Catalog& catalog, const std::string& language, std::string_view key) {
  auto table = catalog.find(language);
  if (table == catalog.end()) return nullptr;
  auto text = table->second.find(std::string(key));
  return text == table->second.end() ? nullptr : &text->second;
}

void replaceAll(std::string& text, const std::string& placeholder, const std::string& value) {
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string lookup(const Catalog& catalog, const std::string& language, std::string_view key,
                   const std::vector<std::string>& arguments) {
  const std::string* found = find(catalog, language, key);
  if (found == nullptr) found = find(catalog, "en", key);
  std::string text = found ? *found : std::string(key);
  for (size_t i = 0; i < arguments.size(); ++i)
    replaceAll(text, "{" + std::to_string(i) + "}", arguments[i]);
  return text;
}

std::string L(std::string_view key, std::initializer_list<std::string> arguments) {
  return lookup(InstallerLocale::catalog(), InstallerLocale::language(), key,
                std::vector<std::string>(arguments));
}

}  // namespace kiv
