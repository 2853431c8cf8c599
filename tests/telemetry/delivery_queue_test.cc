/*
 * Checks that a DeliveryQueue runs posted jobs one at a time, in posting order, on a thread other
 * than the main one. It also checks that a job that posts from inside itself finishes its own work
 * before the new job starts.
 */
#include "telemetry/delivery_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

TEST(DeliveryQueueTest, RunsJobsInOrderOffTheCallingThread) {
  auto queue = DeliveryQueue::create();
  auto done = std::make_shared<std::promise<std::vector<int>>>();
  auto order = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 3; ++i) queue->async([order, i] { order->push_back(i); });
  // A job that posts again runs after itself, not inside itself.
  queue->async([queue, order, done] {
    queue->async([order, done] {
      EXPECT_FALSE(platform::isMainThread());
      order->push_back(4);
      done->set_value(*order);
    });
    // This push comes after the nested post, yet 3 must come before 4 in the result, which holds
    // only if the nested job waits for this one to finish.
    order->push_back(3);
  });
  auto result = done->get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), (std::vector<int>{0, 1, 2, 3, 4}));
}

}  // namespace
}  // namespace kiv
