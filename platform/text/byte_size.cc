#include "platform/text/byte_size.h"

#include <glib.h>

#include <memory>

namespace kiv::platform {

std::string formatByteSize(uint64_t bytes) {
  std::unique_ptr<char, decltype(&g_free)> text(g_format_size(bytes), g_free);
  return text.get();
}

}  // namespace kiv::platform
