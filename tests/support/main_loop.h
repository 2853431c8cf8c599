#pragma once
#include <chrono>
#include <functional>

namespace kiv::testing {

// Serves the main queue (GLib's default main context) until done() holds or the deadline
// passes; returns done().
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds deadline = std::chrono::seconds(20));

// Runs the jobs waiting in the main queue, then action, then waits, running nothing, until a job
// waits in the main queue again; false when the deadline passes first.
bool holdMainQueueJobAfter(const std::function<void()>& action,
                           std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace kiv::testing
