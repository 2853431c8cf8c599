#pragma once
#include <utility>

namespace kiv::platform {

// Runs the body of a callback that GLib, curl or OpenSSL calls: nothing is thrown through C.
// A body that throws is a bug with nowhere to report to, so noexcept ends the process
// (std::terminate names the exception).
template <typename Body>
decltype(auto) guardedCall(Body&& body) noexcept {
  return std::forward<Body>(body)();
}

}  // namespace kiv::platform
