/*
 * Relays GIO's network-changed signal to the changed callback on the main queue. Each signal posts
 * a main-queue task that holds a weak pointer to the shared Listener. That task calls changed only
 * while the listener exists and alive is true.
 */
#include "net/network_monitor.h"

#include <gio/gio.h>

#include "platform/check.h"
#include "platform/guarded_call.h"
#include "platform/tasks/queue.h"

namespace kiv::net {

// Shared with the signal handler, which may run on whichever thread's context first asked for
// GIO's monitor; alive is read and cleared on the main queue only.
struct NetworkMonitor::Listener {
  Changed changed;
  bool alive = true;
};

NetworkMonitor::NetworkMonitor(Changed changed)
    : listener_(std::make_shared<Listener>(Listener{std::move(changed)})) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  using WeakListener = std::weak_ptr<Listener>;
  auto onChanged = +[](GNetworkMonitor*, gboolean available, gpointer data) {
    platform::guardedCall([&] {
      platform::mainQueue().async(
          [weak = *static_cast<WeakListener*>(data), available = available != FALSE] {
            const auto listener = weak.lock();
            if (listener && listener->alive && listener->changed) listener->changed(available);
          });
    });
  };
  // GIO calls this when the handler is disconnected, freeing the weak pointer that was passed as
  // the handler's data.
  auto forget = +[](gpointer data, GClosure*) { delete static_cast<WeakListener*>(data); };
  handler_ = g_signal_connect_data(g_network_monitor_get_default(), "network-changed",
                                   G_CALLBACK(onChanged), new WeakListener(listener_), forget,
                                   static_cast<GConnectFlags>(0));
}

NetworkMonitor::~NetworkMonitor() {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  // Cleared first, on the main queue, so tasks already posted but not yet run skip changed even
  // when their weak pointer still locks.
  listener_->alive = false;
  g_signal_handler_disconnect(g_network_monitor_get_default(), handler_);
}

bool NetworkMonitor::available() const {
  return g_network_monitor_get_network_available(g_network_monitor_get_default()) != FALSE;
}

}  // namespace kiv::net
