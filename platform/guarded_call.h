#pragma once
#include <type_traits>
#include <utility>

namespace kiv::platform {

// Runs the body of a callback that GLib, curl or OpenSSL calls: nothing is thrown through C.
// A body that throws gives fallback instead (its failure has nowhere else to go).
template <typename Body, typename Result = std::invoke_result_t<Body>>
Result guardedCall(Body&& body, Result fallback = Result()) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
requires std::is_void_v<std::invoke_result_t<Body>>
void guardedCall(Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace kiv::platform
