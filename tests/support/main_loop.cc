/*
 * Drives GLib's default main context for tests: one helper iterates it until a condition holds or
 * a deadline passes, the other empties it, runs an action and then watches, without dispatching,
 * for the next pending source.
 */
#include "tests/support/main_loop.h"

#include <glib.h>

#include <thread>

namespace kiv::testing {

bool runMainLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  // A wake-up every 10 ms keeps the deadline checked while nothing arrives.
  guint tick = g_timeout_add(
      10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, TRUE);
  // The tick is removed so it stops waking later loops; done() is asked again because the loop may
  // have ended on the deadline instead.
  g_source_remove(tick);
  return done();
}

bool holdMainQueueJobAfter(const std::function<void()>& action,
                           std::chrono::milliseconds deadline) {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  action();
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!g_main_context_pending(nullptr)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kiv::testing
