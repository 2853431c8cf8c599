#include "platform/plist/property_list_shape.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace kiv::platform {

namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr uint64_t kTrailerSize = 32;

// The big-endian unsigned integer of size bytes at offset, if it lies inside the data.
std::optional<uint64_t> bigEndian(std::string_view data, uint64_t offset, uint64_t size) {
  if (size == 0 || size > 8 || offset > data.size() || size > data.size() - offset)
    return std::nullopt;
  uint64_t value = 0;
  for (uint64_t i = 0; i < size; ++i)
    value = value << 8 | static_cast<unsigned char>(data[offset + i]);
  return value;
}

// A binary property list walked from its top object, each object visited once per reference.
class BinaryShape {
 public:
  BinaryShape(std::string_view data, const PropertyListBounds& bounds)
      : data_(data), bounds_(bounds) {}

  bool acceptable() {
    if (!readTrailer()) return false;
    containerSeen_.assign(objects_, false);
    pending_.push_back({top_, 0, false});
    while (!pending_.empty()) {
      const Pending next = pending_.back();
      pending_.pop_back();
      if (++nodes_ > bounds_.nodes || !visit(next)) return false;
    }
    return true;
  }

 private:
  struct Pending {
    uint64_t index;
    size_t depth;  // containers around it
    bool key;      // a dictionary key: a string without NUL characters
  };

  // An object's type (high nibble), count or size nibble, and where its content starts.
  struct Head {
    unsigned type;
    uint64_t count;
    uint64_t content;
  };

  bool readTrailer() {
    if (!data_.starts_with(kBinaryMagic) || data_.size() < kBinaryMagic.size() + kTrailerSize + 1)
      return false;
    const uint64_t trailer = data_.size() - kTrailerSize;
    offsetSize_ = static_cast<unsigned char>(data_[trailer + 6]);
    referenceSize_ = static_cast<unsigned char>(data_[trailer + 7]);
    objects_ = *bigEndian(data_, trailer + 8, 8);
    top_ = *bigEndian(data_, trailer + 16, 8);
    table_ = *bigEndian(data_, trailer + 24, 8);
    if (offsetSize_ == 0 || offsetSize_ > 8 || referenceSize_ == 0 || referenceSize_ > 8)
      return false;
    // The objects lie between the magic and the offset table, which ends at the trailer.
    if (table_ < kBinaryMagic.size() + 1 || table_ > trailer) return false;
    if (objects_ == 0 || objects_ > table_ - kBinaryMagic.size() ||
        objects_ > (trailer - table_) / offsetSize_)
      return false;
    return top_ < objects_;
  }

  std::optional<Head> headOf(uint64_t index) const {
    const auto at = bigEndian(data_, table_ + index * offsetSize_, offsetSize_);
    if (!at || *at < kBinaryMagic.size() || *at >= table_) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(data_[*at]);
    const unsigned type = marker >> 4;
    const bool counted = type == 0x4 || type == 0x5 || type == 0x6 || type == 0xa || type == 0xd;
    if (!counted || (marker & 0x0f) != 0x0f) return Head{type, marker & 0x0fu, *at + 1};
    // A count of fifteen or more follows as an integer object of 1, 2, 4 or 8 bytes.
    if (*at + 1 >= table_) return std::nullopt;
    const unsigned integer = static_cast<unsigned char>(data_[*at + 1]);
    if ((integer & 0xf0) != 0x10 || (integer & 0x0f) > 3) return std::nullopt;
    const uint64_t size = uint64_t{1} << (integer & 0x0f);
    const auto count = bigEndian(data_.substr(0, table_), *at + 2, size);
    if (!count) return std::nullopt;
    return Head{type, *count, *at + 2 + size};
  }

  // Whether units of unit bytes each, count of them, fit between content and the offset table.
  bool fits(const Head& head, uint64_t unit) const {
    return head.content <= table_ && head.count <= (table_ - head.content) / unit;
  }

  bool addBytes(uint64_t size) {
    if (size > bounds_.bytes - bytes_) return false;
    bytes_ += size;
    return true;
  }

  bool visit(const Pending& object) {
    const auto head = headOf(object.index);
    if (!head) return false;
    if (object.key && head->type != 0x5 && head->type != 0x6) return false;
    switch (head->type) {
      case 0x0:  // false, true
        return head->count == 0x8 || head->count == 0x9;
      case 0x1:  // integers of 1 to 16 bytes
        return head->count <= 4 && head->content + (uint64_t{1} << head->count) <= table_;
      case 0x2:  // reals of 4 or 8 bytes
        return (head->count == 2 || head->count == 3) &&
               head->content + (uint64_t{1} << head->count) <= table_;
      case 0x3:  // date
        return head->count == 3 && head->content + 8 <= table_;
      case 0x8:  // UID of 1 to 16 bytes
        return head->content + head->count + 1 <= table_;
      case 0x4:
      case 0x5:
        return fits(*head, 1) && addBytes(head->count) && (!object.key || !holdsNul(*head, 1));
      case 0x6:
        return fits(*head, 2) && addBytes(head->count * 2) && (!object.key || !holdsNul(*head, 2));
      case 0xa:
      case 0xd:
        return container(object, *head, head->type == 0xd);
      default:
        return false;
    }
  }

  bool holdsNul(const Head& head, uint64_t unit) const {
    for (uint64_t i = 0; i < head.count; ++i) {
      bool nul = true;
      for (uint64_t b = 0; b < unit; ++b) nul = nul && data_[head.content + i * unit + b] == 0;
      if (nul) return true;
    }
    return false;
  }

  // An array's or dictionary's references: each in range, and the container reached only once.
  bool container(const Pending& object, const Head& head, bool dictionary) {
    if (containerSeen_[object.index] || object.depth + 1 > bounds_.depth) return false;
    containerSeen_[object.index] = true;
    const uint64_t perEntry = dictionary ? 2 : 1;
    if (head.count > bounds_.nodes || !fits(head, referenceSize_ * perEntry)) return false;
    const uint64_t references = head.count * perEntry;
    if (nodes_ + pending_.size() + references > bounds_.nodes) return false;
    for (uint64_t i = 0; i < references; ++i) {
      const uint64_t reference =
          *bigEndian(data_, head.content + i * referenceSize_, referenceSize_);
      if (reference >= objects_) return false;
      pending_.push_back({reference, object.depth + 1, dictionary && i < head.count});
    }
    return true;
  }

  std::string_view data_;
  const PropertyListBounds& bounds_;
  uint64_t offsetSize_ = 0;
  uint64_t referenceSize_ = 0;
  uint64_t objects_ = 0;
  uint64_t top_ = 0;
  uint64_t table_ = 0;
  std::vector<bool> containerSeen_;
  std::vector<Pending> pending_;
  size_t nodes_ = 0;
  uint64_t bytes_ = 0;
};

// The end of a construct that starts at from and ends with terminator, if the text between holds
// no markup the parser might read differently.
std::optional<size_t> skipOpaque(std::string_view text, size_t from, std::string_view terminator) {
  const size_t end = text.find(terminator, from);
  if (end == std::string_view::npos || text.substr(from, end - from).find('<') != text.npos)
    return std::nullopt;
  return end + terminator.size();
}

// The position after the '>' that ends the tag starting at from; quoted attribute values may
// hold '>' and '/'.
std::optional<size_t> tagEnd(std::string_view text, size_t from) {
  char quote = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return std::nullopt;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return std::nullopt;
}

// The references in the texts of an XML property list, and what decoding them costs.
class ReferenceCount {
 public:
  explicit ReferenceCount(const PropertyListBounds& bounds) : bounds_(bounds) {}

  // Counts the references in one text ('&' anywhere in it, which never undercounts).
  bool add(std::string_view text) {
    const size_t found = static_cast<size_t>(std::count(text.begin(), text.end(), '&'));
    if (found == 0) return true;
    if (found > bounds_.references - references_) return false;
    references_ += found;
    if (text.size() > (bounds_.referenceWork - work_) / found) return false;
    work_ += found * text.size();
    return true;
  }

 private:
  const PropertyListBounds& bounds_;
  size_t references_ = 0;
  size_t work_ = 0;
};

// The elements of an XML property list counted and their nesting measured; a tag counts as empty
// only when "/>" ends it, so the nesting found is never less than the parser's.
bool xmlShapeAcceptable(std::string_view text, const PropertyListBounds& bounds) {
  if (text.size() > bounds.bytes) return false;
  ReferenceCount references(bounds);
  size_t depth = 0;
  size_t nodes = 0;
  size_t at = 0;
  // The parser joins the text around comments and CDATA sections: references are counted over
  // everything between two element tags.
  size_t textStart = 0;
  while ((at = text.find('<', at)) != std::string_view::npos) {
    const std::string_view rest = text.substr(at);
    std::optional<size_t> next;
    bool element = false;
    if (rest.starts_with("<!--")) {
      next = skipOpaque(text, at + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = skipOpaque(text, at + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      next = skipOpaque(text, at + 2, "?>");
    } else if (rest.starts_with("<!")) {
      next = skipOpaque(text, at + 2, ">");
      if (next && text.substr(at, *next - at).find('[') != text.npos) return false;
    } else if (rest.starts_with("</")) {
      if (depth == 0) return false;
      --depth;
      next = tagEnd(text, at + 2);
      element = true;
    } else {
      next = tagEnd(text, at + 1);
      if (next && ++nodes > bounds.nodes) return false;
      if (next && text[*next - 2] != '/' && ++depth > bounds.depth) return false;
      element = true;
    }
    if (!next) return false;
    if (element) {
      if (!references.add(text.substr(textStart, at - textStart))) return false;
      textStart = *next;
    }
    at = *next;
  }
  return references.add(text.substr(textStart));
}

}  // namespace

bool propertyListShapeAcceptable(std::string_view bytes, const PropertyListBounds& bounds) {
  if (bytes.starts_with(kBinaryMagic.substr(0, 6))) return BinaryShape(bytes, bounds).acceptable();
  return xmlShapeAcceptable(bytes, bounds);
}

}  // namespace kiv::platform
