/*
 * Turns the bytes of an XML or binary property list into a PropertyListValue tree through
 * libplist. parsePropertyList parses the bytes, scans binary input for dictionary keys holding NUL
 * and rejects them, and then convert walks the libplist nodes recursively, keeping scalars as
 * text, arrays as items and dictionaries as ordered entries. A unique_ptr owns the libplist tree,
 * so it is freed on every exit, thrown ones included.
 */
#include "platform/property_list.h"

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

std::string decimal(double value) {
  char buffer[64];
  // to_chars with no format gives the shortest text that reads back as the same double, so 0.1
  // becomes "0.1".
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

// The decimal text of an integer node as the XML writer prints it: the library keeps no sign
// flag that can be queried, and only the writer tells a value stored as unsigned (at or above
// 2^63) from a negative one.
std::string integerText(plist_t node) {
  // The writer runs on a copy, and its document then holds this one integer between its tags.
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
  // Throws when either tag is missing or nothing lies between them; a document holding
  // "<integer>-5</integer>" yields "-5".
  if (start == std::string::npos || end == std::string::npos || end <= start + kOpen.size())
    throw PropertyListError();
  return document.substr(start + kOpen.size(), end - start - kOpen.size());
}

PropertyListValue convert(plist_t node, int depth) {
  // Caps nesting at 512 levels, so a deeply nested list ends in an error instead of exhausting the
  // stack through recursion.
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
        // A null item marks the end of the dictionary; any key handed back on that path is still
        // freed.
        if (item == nullptr) {
          std::free(key);
          break;
        }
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

// The big-endian unsigned integer of size bytes at offset, if it lies inside the data.
std::optional<uint64_t> bigEndian(std::string_view data, uint64_t offset, uint64_t size) {
  // Compares the size against the remaining length instead of adding offset and size, so nothing
  // can overflow; with 10 bytes, offset 8 and size 4 yield no value.
  if (size == 0 || size > 8 || offset > data.size() || size > data.size() - offset)
    return std::nullopt;
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(data[offset + i]);
  return value;
}

// Whether a dictionary key of a binary property list (one libplist has read) holds a NUL
// character: libplist 2.2 aborts on an assertion when such a key is read. Unreadable parts
// count as holding none; libplist has judged the structure already.
bool binaryKeyHoldsNul(std::string_view data) {
  constexpr size_t kTrailer = 32;
  if (!data.starts_with("bplist00") || data.size() < 8 + kTrailer) return false;
  const uint64_t trailer = data.size() - kTrailer;
  // The 32-byte trailer holds the offset-table entry size at byte 6, the object-reference size at
  // byte 7, the object count in bytes 8 to 15 and the offset table's position in bytes 24 to 31.
  const uint64_t offsetSize = static_cast<unsigned char>(data[trailer + 6]);
  const uint64_t referenceSize = static_cast<unsigned char>(data[trailer + 7]);
  const uint64_t objects = bigEndian(data, trailer + 8, 8).value_or(0);
  const uint64_t table = bigEndian(data, trailer + 24, 8).value_or(0);
  // Bounding the object count by the data size also keeps index times offsetSize in offsetOf from
  // overflowing.
  if (offsetSize == 0 || offsetSize > 8 || objects > data.size() || table > data.size())
    return false;
  auto offsetOf = [&](uint64_t index) -> std::optional<uint64_t> {
    if (index >= objects) return std::nullopt;
    return bigEndian(data, table + index * offsetSize, offsetSize);
  };
  // The count in an object's marker, or in the integer object that follows it; and where the
  // object's content starts.
  auto countOf = [&](uint64_t at) -> std::optional<std::pair<uint64_t, uint64_t>> {
    const unsigned marker = static_cast<unsigned char>(data[at]);
    // A low nibble of 15 means the count follows as an integer object: marker 0xDF followed by
    // 0x11 0x01 0x00 gives a count of 256, with the content starting four bytes after the marker.
    if ((marker & 0x0f) != 0x0f) return std::pair<uint64_t, uint64_t>{marker & 0x0fu, at + 1};
    if (at + 1 >= data.size()) return std::nullopt;
    const unsigned integer = static_cast<unsigned char>(data[at + 1]);
    if ((integer & 0xf0) != 0x10 || (integer & 0x0f) > 3) return std::nullopt;
    const uint64_t size = uint64_t{1} << (integer & 0x0f);
    auto count = bigEndian(data, at + 2, size);
    if (!count) return std::nullopt;
    return std::pair<uint64_t, uint64_t>{*count, at + 2 + size};
  };
  for (uint64_t index = 0; index < objects; ++index) {
    const auto at = offsetOf(index);
    // Only objects whose marker has 0xD in its high nibble, dictionaries, are examined.
    if (!at || *at >= data.size() || (static_cast<unsigned char>(data[*at]) & 0xf0) != 0xd0)
      continue;
    const auto dictionary = countOf(*at);
    if (!dictionary) continue;
    // A dictionary's content starts with its key references, one per entry and referenceSize bytes
    // each; the value references that follow are not read.
    for (uint64_t key = 0; key < dictionary->first; ++key) {
      const auto reference =
          bigEndian(data, dictionary->second + key * referenceSize, referenceSize);
      const auto keyAt = reference ? offsetOf(*reference) : std::nullopt;
      if (!keyAt || *keyAt >= data.size()) continue;
      const unsigned type = static_cast<unsigned char>(data[*keyAt]) & 0xf0;
      const auto text = countOf(*keyAt);
      if (!text || (type != 0x50 && type != 0x60 && type != 0x70)) continue;
      // ASCII and UTF-8 hold a byte per count, UTF-16 two.
      const uint64_t unit = type == 0x60 ? 2 : 1;
      // Dividing instead of multiplying keeps count times unit from overflowing when the key's
      // bytes are checked against the data.
      if (text->second > data.size() || text->first > (data.size() - text->second) / unit) continue;
      for (uint64_t i = 0; i < text->first; ++i) {
        bool nul = true;
        // A UTF-16 unit counts as NUL only when both of its bytes are zero.
        for (uint64_t b = 0; b < unit; ++b) nul = nul && data[text->second + i * unit + b] == 0;
        if (nul) return true;
      }
    }
  }
  return false;
}

}  // namespace

// Returns the first entry with that name; a value that is not a dictionary has no entries and
// yields null.
const PropertyListValue* PropertyListValue::find(std::string_view key) const {
  for (const auto& [name, value] : entries)
    if (name == key) return &value;
  return nullptr;
}

PropertyListError::PropertyListError()
    : std::runtime_error("The data couldn’t be read because it isn’t in the correct format.") {}

PropertyListValue parsePropertyList(const std::string& bytes) {
  // plist_from_memory takes a 32-bit length, so larger input is refused, and so is empty input.
  if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max())
    throw PropertyListError();
  plist_t root = nullptr;
  plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (root == nullptr) throw PropertyListError();
  PlistOwner owner(root);
  // Runs after libplist has accepted the bytes and before convert reads any key; owner frees the
  // tree if this throws.
  if (binaryKeyHoldsNul(bytes)) throw PropertyListError();
  return convert(root, 0);
}

}  // namespace kiv::platform
