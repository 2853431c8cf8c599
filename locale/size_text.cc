#include "locale/size_text.h"

#include "platform/text/byte_size.h"

namespace kiv {

std::string formattedSize(uint64_t bytes) {
  return platform::formatByteSize(bytes);
}

}  // namespace kiv
