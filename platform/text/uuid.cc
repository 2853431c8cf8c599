/*
 * Draws sixteen bytes from OpenSSL's generator, sets the version and variant bits, and prints them
 * as upper-case hexadecimal in 8-4-4-4-12 groups. The lower-case form lowers that same text.
 */
#include "platform/text/uuid.h"

#include <openssl/rand.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

namespace kiv::platform {

std::string randomUuid() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    throw std::runtime_error("The random number generator failed.");
  // Sets the high nibble of byte 6 to 4, so the third group always begins with 4.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to 10, so the fourth group begins with 8, 9, A or B.
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  // The buffer holds 32 digits, four hyphens and the terminating NUL, which makes 37.
  char text[37];
  std::snprintf(text, sizeof text,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::string randomLowercaseUuid() {
  std::string text = randomUuid();
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace kiv::platform
