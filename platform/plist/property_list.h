#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::platform {

struct PropertyListEntry;

// One value of a parsed property list.
struct PropertyListValue {
  enum class Kind { string, integer, real, boolean, date, data, array, dictionary, other };

  Kind kind = Kind::other;
  // The string of a string; the decimal rendering of an integer or real; "1"/"0" of a boolean.
  std::string text;
  std::vector<PropertyListValue> items;    // array elements
  std::vector<PropertyListEntry> entries;  // dictionary, in file order

  // The dictionary entry for key, or nullptr when absent or this is no dictionary.
  const PropertyListValue* find(std::string_view key) const;
};

// One key and value of a dictionary; a pair of an incomplete type would not be portable.
struct PropertyListEntry {
  std::string key;
  PropertyListValue value;
};

// Bytes that are no property list in any supported encoding.
class PropertyListError : public std::runtime_error {
 public:
  PropertyListError();
};

// Parses an XML or binary property list; throws PropertyListError.
PropertyListValue parsePropertyList(const std::string& bytes);

}  // namespace kiv::platform
