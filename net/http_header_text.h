#pragma once
// Header field text shared by the session types and the transfer worker.
#include <algorithm>
#include <cctype>
#include <string_view>

namespace kiv::net {

// Field names compare without regard to case.
inline bool sameFieldName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// The text without the spaces, tabs and line ends around it.
inline std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

}  // namespace kiv::net
