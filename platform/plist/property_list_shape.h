#pragma once
#include <cstddef>
#include <string_view>

namespace kiv::platform {

// Limits a property list keeps before the parser sees it: the parser copies every shared object
// once per reference and recurses on nesting, so a few hundred crafted bytes could otherwise cost
// it gigabytes or its stack.
struct PropertyListBounds {
  size_t depth = 512;       // containers nested inside one another
  size_t nodes = 100000;    // values, shared ones counted once per reference
  size_t bytes = 32 << 20;  // string, data and key bytes, shared ones counted once per reference
  // XML entity and character references ("&amp;", "&#169;"). The parser moves the rest of a text
  // once for each reference in it, so their cost is bounded too: the sum, over the texts that
  // hold references, of references times the text's length.
  size_t references = 4096;
  size_t referenceWork = 256 << 20;
};

// Whether bytes, as a binary ("bplist00") or XML property list, stays within bounds and has a
// structure the parser reads without expansion: in a binary list every offset and reference in
// range, no container referenced twice (no cycles, no shared arrays or dictionaries), string keys
// without NUL characters; in XML no comment, CDATA section or declaration holding markup, and
// references within their bounds.
// Nothing is parsed; a list that passes may still be refused by the parser.
bool propertyListShapeAcceptable(std::string_view bytes, const PropertyListBounds& bounds = {});

}  // namespace kiv::platform
