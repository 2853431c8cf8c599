#include "net/http_body_flow.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace kiv::net {
namespace {

using namespace kiv::platform;

TEST(HttpBodyFlowTest, ChunksStayInFlightUntilDestroyedAndTheirBuffersAreFilledAgain) {
  constexpr size_t kChunk = 1024;
  HttpBodyFlow flow(kChunk);
  const auto now = HttpBodyFlow::Clock::now();
  EXPECT_FALSE(flow.append("ab", now));
  EXPECT_TRUE(flow.hasPending());
  EXPECT_EQ(flow.take().bytes(), "ab");  // destroyed at once: nothing stays in flight

  // Up to four chunks' worth may be in flight; the fifth passes the limit.
  std::vector<std::unique_ptr<HttpChunk>> kept;
  for (char fill : {'a', 'b', 'c', 'd', 'e'}) {
    EXPECT_FALSE(flow.full()) << fill;
    EXPECT_TRUE(flow.append(std::string(kChunk, fill), now));
    kept.push_back(std::make_unique<HttpChunk>(flow.take()));
    EXPECT_EQ(kept.back()->bytes(), std::string(kChunk, fill));
  }
  EXPECT_FALSE(flow.hasPending());
  EXPECT_TRUE(flow.full());

  // Destroyed on another thread, as the file writer does: the flow takes data again, into the
  // buffer that came back rather than a new one.
  const char* returned = kept.back()->bytes().data();
  std::thread([&] { kept.pop_back(); }).join();
  EXPECT_FALSE(flow.full());
  EXPECT_FALSE(flow.append("xyz", now));
  HttpChunk next = flow.take();
  EXPECT_EQ(next.bytes(), "xyz");
  EXPECT_EQ(next.bytes().data(), returned);
}

}  // namespace
}  // namespace kiv::net
