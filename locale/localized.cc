#include "locale/localized.h"

#include <charconv>

namespace kiv {

namespace {

const std::string* find(const Catalog& catalog, const std::string& language, std::string_view key) {
  auto table = catalog.find(language);
  if (table == catalog.end()) return nullptr;
  auto text = table->second.find(std::string(key));
  return text == table->second.end() ? nullptr : &text->second;
}

// The argument that a placeholder "{i}" (i in decimal, no sign or leading zero) at the start of
// text stands for, and the placeholder's length; nullptr when there is none or no such argument.
const std::string* placeholderAt(std::string_view text, const std::vector<std::string>& arguments,
                                 size_t& length) {
  if (!text.starts_with('{')) return nullptr;
  size_t close = 1;
  while (close < text.size() && text[close] >= '0' && text[close] <= '9') ++close;
  if (close == 1 || close == text.size() || text[close] != '}') return nullptr;
  if (close > 2 && text[1] == '0') return nullptr;
  size_t index = 0;
  const auto [end, error] = std::from_chars(text.data() + 1, text.data() + close, index);
  if (error != std::errc() || index >= arguments.size()) return nullptr;
  length = close + 1;
  return &arguments[index];
}

// One pass over the template: an argument's own text is never searched for placeholders.
std::string substitute(std::string_view text, const std::vector<std::string>& arguments) {
  if (arguments.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  while (!text.empty()) {
    size_t length = 0;
    if (const std::string* argument = placeholderAt(text, arguments, length)) {
      result += *argument;
      text.remove_prefix(length);
    } else {
      result += text.front();
      text.remove_prefix(1);
    }
  }
  return result;
}

}  // namespace

std::string lookup(const Catalog& catalog, const std::string& language, std::string_view key,
                   const std::vector<std::string>& arguments) {
  const std::string* found = find(catalog, language, key);
  if (found == nullptr) found = find(catalog, "en", key);
  return substitute(found ? std::string_view(*found) : key, arguments);
}

std::string L(std::string_view key, std::initializer_list<std::string> arguments) {
  return lookup(InstallerLocale::catalog(), InstallerLocale::language(), key,
                std::vector<std::string>(arguments));
}

}  // namespace kiv
