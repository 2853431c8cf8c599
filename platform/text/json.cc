#include "platform/text/json.h"

namespace kiv::platform {

std::string serializeCompact(const Json& value) {
  std::string text = value.dump(-1, ' ', false, Json::error_handler_t::strict);
  // A "/" only ever occurs inside strings in compact output, so escaping every one is exact.
  std::string escaped;
  escaped.reserve(text.size());
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace kiv::platform
