#include "net/network_monitor.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/tasks/queue.h"
#include "tests/support/main_loop.h"

namespace kiv::net {
namespace {

// GIO's monitor as the system's network service would move it, from any thread.
void announce(bool available) {
  g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed",
                        available ? TRUE : FALSE);
}

// Each change reaches the callback on the main queue, whichever thread GIO told it on; once the
// monitor is gone, a change told meanwhile reaches nothing.
TEST(NetworkMonitor, ChangesArriveOnTheMainQueueAndNeverAfterTheMonitorIsGone) {
  std::vector<bool> heard;
  bool onMain = true;
  auto monitor = std::make_unique<NetworkMonitor>([&](bool available) {
    onMain = onMain && platform::mainQueue().isCurrent();
    heard.push_back(available);
  });
  announce(false);
  std::thread([] { announce(true); }).join();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return heard.size() == 2; }));
  EXPECT_EQ(heard, (std::vector<bool>{false, true}));
  EXPECT_TRUE(onMain);

  std::thread([] { announce(true); }).join();  // queued for a monitor about to go
  monitor.reset();
  announce(false);
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace kiv::net
