/*
 * Builds an ICNS file in memory. Each entry is its four-character type, a big-endian 32-bit length
 * that counts its own 8-byte header, and then its PNG bytes. The file is "icns" plus a length that
 * counts the whole file. For example, two PNGs of 1000 bytes make entries of 1008, a body of 2016
 * and a file length of 2024. No entries give an 8-byte file.
 */
#include <stdexcept>

#include "tools/artwork/artwork.h"

namespace kiv::artwork {

namespace {
void appendBigEndian32(std::string& out, size_t value) {
  // Lengths must fit in 32 bits; a larger one throws instead of wrapping.
  if (value > 0xffffffffu) throw std::length_error("ICNS entry too large");
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}
}  // namespace

std::string icnsContainer(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string body;
  for (const auto& [type, png] : entries) {
    if (type.size() != 4) throw std::invalid_argument("ICNS type must have four characters");
    body += type;
    appendBigEndian32(body, png.size() + 8);
    body += png;
  }
  std::string file = "icns";
  appendBigEndian32(file, body.size() + 8);
  return file + body;
}

}  // namespace kiv::artwork
