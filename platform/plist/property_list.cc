/*
 * Turns property-list bytes into a tree of PropertyListValue. parsePropertyList first refuses
 * empty, oversized or badly shaped input and only then lets libplist parse it. convert walks the
 * libplist tree recursively: it copies strings, renders numbers and booleans as text and keeps
 * dictionary entries in file order. PlistOwner frees the libplist root whether conversion returns
 * or throws. Dates and data keep only their kind.
 */
#include "platform/plist/property_list.h"

#include "platform/plist/property_list_shape.h"

#include <plist/plist.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

namespace kiv::platform {

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

// Gives the shortest decimal that reads back as the same double. An empty string results if the
// 64-byte buffer were too small.
std::string decimal(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The decimal text of an integer node as the XML writer prints it: the library keeps no sign
// flag that can be queried, and only the writer tells a value stored as unsigned (at or above
// 2^63) from a negative one. Below 2^63 both readings are the same number, printed here.
std::string integerText(plist_t node) {
  uint64_t value = 0;
  plist_get_uint_val(node, &value);
  // For example, 42 is printed here directly. A stored value at or above 2^63 could be either
  // unsigned or negative, so the XML writer's text decides.
  if (value <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error == std::errc()) return std::string(buffer, end);
  }
  // The node is serialized through a copy, and the first <integer> element of that document holds
  // the text.
  PlistOwner copy(plist_copy(node));
  char* xml = nullptr;
  uint32_t length = 0;
  if (copy) plist_to_xml(copy.get(), &xml, &length);
  if (xml == nullptr) throw PropertyListError();
  const std::string document(xml, length);
  std::free(xml);
  constexpr std::string_view kOpen = "<integer>";
  const size_t start = document.find(kOpen);
  const size_t end = document.find("</integer>");
  // A missing or empty integer element is refused rather than returned as empty text.
  if (start == std::string::npos || end == std::string::npos || end <= start + kOpen.size())
    throw PropertyListError();
  return document.substr(start + kOpen.size(), end - start - kOpen.size());
}

PropertyListValue convert(plist_t node, int depth) {
  // The recursion stops at 512 levels, the same as the default depth bound of the shape check.
  if (depth > 512) throw PropertyListError();
  PropertyListValue value;
  switch (plist_get_node_type(node)) {
    case PLIST_STRING: {
      value.kind = PropertyListValue::Kind::string;
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      if (text != nullptr) value.text.assign(text, static_cast<size_t>(length));
      break;
    }
    // Integers of both signs arrive under this one type, and integerText tells them apart.
    case PLIST_UINT: {
      value.kind = PropertyListValue::Kind::integer;
      value.text = integerText(node);
      break;
    }
    case PLIST_REAL: {
      value.kind = PropertyListValue::Kind::real;
      double real = 0;
      plist_get_real_val(node, &real);
      value.text = decimal(real);
      break;
    }
    case PLIST_BOOLEAN: {
      value.kind = PropertyListValue::Kind::boolean;
      uint8_t flag = 0;
      plist_get_bool_val(node, &flag);
      value.text = flag ? "1" : "0";
      break;
    }
    case PLIST_DATE:
      value.kind = PropertyListValue::Kind::date;
      break;
    case PLIST_DATA:
      value.kind = PropertyListValue::Kind::data;
      break;
    case PLIST_ARRAY: {
      value.kind = PropertyListValue::Kind::array;
      // By iterator: libplist finds an item by index by walking the array from its start.
      plist_array_iter iterator = nullptr;
      plist_array_new_iter(node, &iterator);
      for (;;) {
        plist_t item = nullptr;
        plist_array_next_item(node, iterator, &item);
        // After the last element the iterator yields a null item.
        if (item == nullptr) break;
        value.items.push_back(convert(item, depth + 1));
      }
      std::free(iterator);
      break;
    }
    case PLIST_DICT: {
      value.kind = PropertyListValue::Kind::dictionary;
      plist_dict_iter iterator = nullptr;
      plist_dict_new_iter(node, &iterator);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, iterator, &key, &item);
        // A null item ends the walk, and the key this last call may have set is still freed.
        if (item == nullptr) {
          std::free(key);
          break;
        }
        // A missing key becomes an empty name. Duplicate keys stay as separate entries, and find
        // returns the first of them.
        std::string name = key != nullptr ? key : "";
        std::free(key);
        value.entries.push_back({std::move(name), convert(item, depth + 1)});
      }
      std::free(iterator);
      break;
    }
    default:
      value.kind = PropertyListValue::Kind::other;
  }
  return value;
}

}  // namespace

// This is a linear search in file order. Arrays and scalars have no entries, so they always yield
// nullptr.
const PropertyListValue* PropertyListValue::find(std::string_view key) const {
  for (const auto& [name, value] : entries)
    if (name == key) return &value;
  return nullptr;
}

PropertyListError::PropertyListError()
    : std::runtime_error("The data couldn’t be read because it isn’t in the correct format.") {}

PropertyListValue parsePropertyList(const std::string& bytes) {
  // A size beyond the uint32_t range could not be passed to plist_from_memory.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
    throw PropertyListError();
  // The library expands shared objects and recurses on nesting without limits of its own.
  if (!propertyListShapeAcceptable(bytes)) throw PropertyListError();
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  // libplist leaves root null when parsing fails.
  if (root == nullptr) throw PropertyListError();
  PlistOwner owner(root);
  return convert(root, 0);
}

}  // namespace kiv::platform
