/*
 * Builds the gate's response line by line: a status line resets it, each field line is kept in
 * arrival order, and a blank line ends the header.
 */
#include "net/http_response_gate.h"

#include <cstdlib>
#include <string>

#include "net/http_header_text.h"

namespace kiv::net {

bool HttpResponseGate::readHeaderLine(std::string_view line) {
  if (line.starts_with("HTTP/")) {
    response_ = HttpResponse{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
      response_.statusCode = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return false;
  }
  if (trimmed(line).empty())
    return response_.statusCode < 100 || response_.statusCode >= 200;  // 1xx: the final follows
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  response_.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimmed(line.substr(colon + 1))));
  return false;
}

}  // namespace kiv::net
