#pragma once
#include <chrono>
#include <functional>

namespace kiv::testing {

// Serves the main queue (GLib's default main context) until done() holds or the deadline
// passes; returns done().
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace kiv::testing
