#include "telemetry/delivery_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace kiv {
namespace {

using namespace std::chrono_literals;

// Starts real threads while `available` is set, else fails as thread creation does.
struct FlakyThreads {
  std::atomic<bool> available = false;
  DeliveryQueue::ThreadStarter starter() {
    return [this](std::function<void()> body) {
      if (!available) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      DeliveryQueue::onWorkerPool(std::move(body));
    };
  }
};

TEST(DeliveryQueueTest, RunsJobsInOrderOffTheCallingThread) {
  auto queue = DeliveryQueue::create();
  auto done = std::make_shared<std::promise<std::vector<int>>>();
  auto order = std::make_shared<std::vector<int>>();
  for (int i = 0; i < 3; ++i) queue->async([order, i] { order->push_back(i); });
  queue->async([order, done] {
    EXPECT_FALSE(platform::isMainThread());
    done->set_value(*order);
  });
  auto result = done->get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(result.get(), (std::vector<int>{0, 1, 2}));
}

TEST(DeliveryQueueTest, WithoutAThreadJobsRunOnTheCallingThreadAndTheQueueRecovers) {
  FlakyThreads threads;
  auto queue = DeliveryQueue::create(threads.starter());
  // A delivery's own worker thread, as in a transfer callback.
  std::thread caller([&] {
    std::vector<int> order;
    std::thread::id ranOn;
    queue->async([&] {
      ranOn = std::this_thread::get_id();
      // A job that posts again runs after itself, not inside itself.
      queue->async([&] { order.push_back(2); });
      order.push_back(1);
    });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
  });
  caller.join();

  threads.available = true;
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  queue->async([ran] { ran->set_value(std::this_thread::get_id()); });
  auto result = ran->get_future();
  ASSERT_EQ(result.wait_for(5s), std::future_status::ready) << "the queue stayed busy";
  EXPECT_NE(result.get(), std::this_thread::get_id());
}

TEST(DeliveryQueueTest, WithoutAThreadAJobFromTheMainThreadIsDropped) {
  ASSERT_TRUE(platform::isMainThread());
  FlakyThreads threads;
  auto queue = DeliveryQueue::create(threads.starter());
  bool ran = false;
  EXPECT_NO_THROW(queue->async([&] { ran = true; }));
  EXPECT_FALSE(ran);

  threads.available = true;
  auto later = std::make_shared<std::promise<void>>();
  queue->async([later] { later->set_value(); });
  EXPECT_EQ(later->get_future().wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace kiv
