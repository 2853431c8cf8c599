// Background jobs hand exactly one result to the main queue, a failure included, so the window
// never stays busy.
#include "ui/background_jobs.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "tests/support/main_loop.h"

namespace kiv {
namespace {

using Result = std::variant<std::string, std::exception_ptr>;

std::string textOf(const Result& result) {
  if (const auto* text = std::get_if<std::string>(&result)) return "value " + *text;
  try {
    std::rethrow_exception(std::get<std::exception_ptr>(result));
  } catch (const std::exception& error) {
    return std::string("failure ") + error.what();
  }
}

TEST(BackgroundJobsTest, DeliversTheResultOrTheWorksFailureOnTheMainQueue) {
  struct Case {
    const char* name;
    std::function<Result()> work;
    std::string expected;
  };
  const Case cases[] = {
      {"value", [] { return Result("done"); }, "value done"},
      {"failure as a value",
       [] { return Result(std::make_exception_ptr(std::runtime_error("a"))); }, "failure a"},
      // The work throws instead of returning: the caller still hears of it.
      {"thrown", []() -> Result { throw std::runtime_error("disk gone"); }, "failure disk gone"},
  };
  BackgroundJobs jobs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> delivered;
    int deliveries = 0;
    bool onMain = false;
    jobs.run<Result>(c.work, [&](Result result) {
      onMain = platform::mainQueue().isCurrent();
      ++deliveries;
      delivered = textOf(result);
    });
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(*delivered, c.expected);
    EXPECT_TRUE(onMain);
    EXPECT_EQ(deliveries, 1);
  }
}

}  // namespace
}  // namespace kiv
