/*
 * Reads the proxy and its exceptions from environment variables and checks a host against the
 * exceptions. excepts parses the host as an address once, then splits the list at commas and trims
 * each entry. Address hosts match only address or network entries of the same family. Name hosts
 * match case-insensitively, either whole or as a suffix at a label boundary.
 */
#include "net/environment_proxy.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace kiv::net {

namespace {

std::string firstSet(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool sameLetters(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// An address as 4 or 16 bytes and its length in bits.
struct Address {
  std::array<unsigned char, 16> bytes{};
  int bits = 0;
};

std::optional<Address> addressOf(std::string_view text) {
  // Brackets are stripped only around something, so "[::1]" parses as IPv6.
  if (text.size() > 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  const std::string copy(text);
  Address address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.bits = 32;
  } else if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.bits = 128;
  } else {
    return std::nullopt;
  }
  return address;
}

// The first prefixBits bits of both addresses are equal.
bool samePrefix(const Address& a, const Address& b, int prefixBits) {
  for (int bit = 0; bit < prefixBits; ++bit) {
    // Bits count from the most significant bit: bit 9 tests mask 0x40 of byte 1.
    const int mask = 0x80 >> (bit % 8);
    if ((a.bytes[bit / 8] & mask) != (b.bytes[bit / 8] & mask)) return false;
  }
  return true;
}

// One entry of the exceptions against the host.
bool matches(std::string_view entry, std::string_view host, const std::optional<Address>& ip) {
  if (entry == "*") return true;
  if (ip) {
    int prefixBits = ip->bits;
    if (size_t slash = entry.find('/'); slash != std::string_view::npos) {
      const std::string bits(entry.substr(slash + 1));
      char* end = nullptr;
      const long parsed = std::strtol(bits.c_str(), &end, 10);
      // The prefix must be plain decimal from 0 up to the host's length. "/8" compares 8 bits,
      // "/0" matches every address of the family, and "/33" against IPv4 fails.
      if (bits.empty() || *end != '\0' || parsed < 0 || parsed > ip->bits) return false;
      prefixBits = static_cast<int>(parsed);
      entry = entry.substr(0, slash);
    }
    const auto network = addressOf(entry);
    return network && network->bits == ip->bits && samePrefix(*network, *ip, prefixBits);
  }
  // "*.example.com", ".example.com" and "example.com" all reduce to "example.com".
  if (entry.starts_with("*.")) entry.remove_prefix(1);
  if (entry.starts_with(".")) entry.remove_prefix(1);
  if (entry.ends_with(".")) entry.remove_suffix(1);
  if (host.ends_with(".")) host.remove_suffix(1);
  if (entry.empty()) return false;
  if (sameLetters(entry, host)) return true;
  // A dot must precede the suffix, so "a.example.com" matches but "badexample.com" does not.
  return host.size() > entry.size() && host[host.size() - entry.size() - 1] == '.' &&
         sameLetters(host.substr(host.size() - entry.size()), entry);
}

}  // namespace

EnvironmentProxy EnvironmentProxy::ofProcess() {
  return {firstSet({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}),
          firstSet({"no_proxy", "NO_PROXY"})};
}

bool EnvironmentProxy::excepts(std::string_view host) const {
  const auto ip = addressOf(host);
  std::string_view rest = exceptions;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // With no comma, substr takes the rest, so the last entry is tested before the loop stops.
    if (matches(trimmed(rest.substr(0, comma)), host, ip)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::string EnvironmentProxy::proxyUrl() const {
  if (address.find("://") != std::string::npos) return address;
  return "http://" + address;
}

}  // namespace kiv::net
