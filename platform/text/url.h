#pragma once
#include <optional>
#include <string>

namespace kiv::platform {

// The parts of an absolute URL. Absent parts are empty optionals; the path is percent-decoded.
struct UrlParts {
  std::optional<std::string> scheme;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<std::string> host;
  std::optional<std::string> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// Splits a URL with libcurl's URL parser; throws std::invalid_argument when it does not parse.
UrlParts parseUrl(const std::string& url);

}  // namespace kiv::platform
