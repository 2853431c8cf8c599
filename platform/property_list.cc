#include "platform/property_list.h"

#include <plist/plist.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>

namespace kiv::platform {

namespace {

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistOwner = std::unique_ptr<void, PlistFree>;

std::string decimal(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

PropertyListValue convert(plist_t node, int depth) {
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
    case PLIST_UINT: {
      value.kind = PropertyListValue::Kind::integer;
      uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      // Both encodings keep negative integers as 64-bit two's complement.
      value.text = std::to_string(static_cast<int64_t>(raw));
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
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i)
        value.items.push_back(convert(plist_array_get_item(node, i), depth + 1));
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
        if (item == nullptr) {
          std::free(key);
          break;
        }
        std::string name = key != nullptr ? key : "";
        std::free(key);
        value.entries.emplace_back(std::move(name), convert(item, depth + 1));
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

const PropertyListValue* PropertyListValue::find(std::string_view key) const {
  for (const auto& [name, value] : entries)
    if (name == key) return &value;
  return nullptr;
}

PropertyListError::PropertyListError()
    : std::runtime_error("The data couldn’t be read because it isn’t in the correct format.") {}

PropertyListValue parsePropertyList(const std::string& bytes) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
    throw PropertyListError();
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) throw PropertyListError();
  PlistOwner owner(root);
  return convert(root, 0);
}

}  // namespace kiv::platform
