// A callback bound to an owner's token runs while the owner lives and never after.
#include "platform/tasks/owner_token.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>

#include "platform/tasks/sequenced_queue.h"
#include "tests/support/main_loop.h"

namespace kiv::platform {
namespace {

TEST(OwnerTokenTest, ACallbackRunsOnlyWhileItsOwnerLives) {
  struct Case {
    const char* name;
    bool ownerGoneFirst;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"owner alive when the callback runs", false, "result"},
      {"owner destroyed while the callback waits in the queue", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> delivered;
    bool ran = false;
    auto owner = std::make_unique<OwnerToken>();
    // Posted from another thread, as a worker hands its result back.
    auto callback = owner->bind([&](std::string result) { delivered = std::move(result); });
    std::async(std::launch::async, [&] {
      mainQueue().async([callback, &ran]() mutable {
        callback("result");
        ran = true;
      });
    }).get();
    if (c.ownerGoneFirst) owner.reset();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return ran; }));
    EXPECT_EQ(delivered, c.expected);
  }
}

// On a sequence: the owner is destroyed by one of its jobs; the callbacks queued behind it skip.
TEST(OwnerTokenTest, WorksOnTheSequenceItIsBoundTo) {
  auto queue = SequencedQueue::create();
  int calls = 0;
  std::unique_ptr<OwnerToken> owner;
  std::promise<void> done;
  queue->async([&] { owner = std::make_unique<OwnerToken>(*queue); });
  queue->async([&] {
    auto count = owner->bind([&] { ++calls; });
    count();
    queue->async(count);
    owner.reset();
    queue->async(count);
    queue->async([&] { done.set_value(); });
  });
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  queue->shutdown();
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kiv::platform
