/*
 * Keeps one pending GLib timeout on the default main context. When it fires, the callback moves
 * the stored action out, clears the source id and runs the action. cancel() removes any pending
 * source and drops the action.
 */
#include "platform/tasks/main_timer.h"

#include <glib.h>

#include "platform/check.h"
#include "platform/guarded_call.h"
#include "platform/tasks/queue.h"

namespace kiv::platform {

void MainTimer::start(std::chrono::milliseconds delay, std::function<void()> action) {
  KIV_CHECK(isMainThread(), "runs on the main thread");
  cancel();
  action_ = std::move(action);
  auto fire = +[](gpointer data) -> gboolean {
    guardedCall([&] {
      auto* timer = static_cast<MainTimer*>(data);
      // Zeroed before the action runs, so a restart inside the action is kept and a later cancel()
      // never removes a source GLib has already ended.
      timer->source_ = 0;
      // The action may start the timer again or destroy its owner.
      std::function<void()> action = std::move(timer->action_);
      timer->action_ = nullptr;
      action();
    });
    return G_SOURCE_REMOVE;
  };
  source_ = g_timeout_add(
      static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)), fire, this);
}

void MainTimer::cancel() {
  KIV_CHECK(isMainThread(), "runs on the main thread");
  if (source_ != 0) g_source_remove(source_);
  source_ = 0;
  action_ = nullptr;
}

}  // namespace kiv::platform
