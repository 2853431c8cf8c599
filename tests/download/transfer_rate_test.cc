#include "download/transfer_rate.h"

#include <gtest/gtest.h>

namespace kiv {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRate::Clock;

TEST(TransferRate, TimeLeftFromTheLastTenSecondsOnceASecondIsCovered) {
  const Clock::time_point t0{};
  TransferRate rate;
  EXPECT_EQ(rate.timeLeft(1000), std::nullopt) << "no sample";
  rate.add(t0, 0);
  rate.add(t0 + 500ms, 500);
  EXPECT_EQ(rate.timeLeft(1000), std::nullopt) << "half a second is too little to tell";
  rate.add(t0 + 1s, 1000);
  EXPECT_EQ(rate.bytesPerSecond(), 1000.0);
  EXPECT_EQ(rate.timeLeft(2500), 3s) << "rounded up";
  EXPECT_EQ(rate.timeLeft(0), 0s);

  // Twenty seconds at 1000 B/s, then ten at 100 B/s: only the slow ten count.
  for (int s = 2; s <= 20; ++s) rate.add(t0 + std::chrono::seconds(s), s * 1000);
  for (int s = 21; s <= 30; ++s) rate.add(t0 + std::chrono::seconds(s), 20000 + (s - 20) * 100);
  ASSERT_TRUE(rate.bytesPerSecond());
  EXPECT_NEAR(*rate.bytesPerSecond(), 100.0, 1.0);

  // A stall: nothing moved while the samples went on; then a restart forgets everything.
  TransferRate stalled;
  stalled.add(t0, 5000);
  stalled.add(t0 + 2s, 5000);
  EXPECT_EQ(stalled.timeLeft(1000), std::nullopt);
  rate.restart();
  EXPECT_EQ(rate.timeLeft(1000), std::nullopt);
}

TEST(TransferRate, ABurstOfChunksStillGivesTheWholeSpeed) {
  const Clock::time_point t0{};
  TransferRate rate;
  // A thousand chunks in a second, then one more a second later: the speed is all of them.
  for (int i = 0; i <= 1000; ++i) rate.add(t0 + std::chrono::milliseconds(i), i * 100);
  rate.add(t0 + 2s, 200000);
  ASSERT_TRUE(rate.bytesPerSecond());
  EXPECT_NEAR(*rate.bytesPerSecond(), 100000.0, 1.0);
}

}  // namespace
}  // namespace kiv
