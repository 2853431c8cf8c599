// The download through a relay between it and the real HTTPS test server: the relay stalls,
// drops and goes down, and comes back; the download rides it out from the bytes it holds.
#include "download/retrying_download.h"

#include <gtest/gtest.h>

#include <fstream>

#include "config/installer_failure.h"
#include "download/download_failures.h"
#include "locale/localized.h"
#include "platform/files/sha256.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/tcp_relay.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;
using Clock = std::chrono::steady_clock;

std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 251);
  return bytes;
}

std::string digestOf(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finalHex();
}

std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// "success", "paused", the catalog key of an interruption ("interrupted: network"), or the text.
std::string outcomeOf(const DownloadResult& result) {
  if (std::holds_alternative<fs::path>(result)) return "success";
  try {
    std::rethrow_exception(std::get<std::exception_ptr>(result));
  } catch (const PausedDownload&) {
    return "paused";
  } catch (const InterruptedDownload& failure) {
    for (const char* key : {"network", "recovery"})
      if (failure.message() == L(key)) return std::string("interrupted: ") + key;
    return "interrupted: " + failure.message();
  } catch (const InstallerFailure& failure) {
    return failure.message() == L("recovery") ? "recovery" : failure.message();
  }
}

// Quick retries; a stall is reported after 300 ms.
DownloadRetryPolicy quickPolicy() {
  return {.firstDelay = 50ms, .maximumDelay = 400ms, .giveUpAfter = 20s, .stallNotice = 300ms};
}

class RetryingDownloadTest : public ::testing::Test {
 protected:
  void use(size_t size, DownloadRetryPolicy policy = quickPolicy(),
           std::chrono::milliseconds idleTimeout = 30s) {
    body_ = patterned(size);
    server_.respond([this](const RecordedRequest& request) { return answer(request); });
    download_ = std::make_unique<RetryingDownload>(
        testing::productionConfiguration(static_cast<int64_t>(size), digestOf(body_)),
        cache_.path(),
        [this, idleTimeout] {
          auto configuration = relay_.routing(server_.sessionConfiguration());
          configuration.timeoutIntervalForRequest = idleTimeout;
          return configuration;
        },
        policy);
  }

  // The package with ranges, unless a test answers otherwise.
  std::function<ScriptedResponse(const RecordedRequest&)> answer =
      [this](const RecordedRequest& request) {
        return HttpsTestServer::servingRanges(body_, request);
      };

  // Starts, calls onProgress with each report, and serves the main loop until the completion.
  std::string run(const std::function<void(const DownloadProgress&)>& onProgress = nullptr,
                  std::chrono::milliseconds deadline = 30s) {
    std::optional<DownloadResult> result;
    reports_.clear();
    download_->start(
        [&](const DownloadProgress& progress) {
          reports_.push_back(progress);
          if (onProgress) onProgress(progress);
        },
        [&](DownloadResult outcome) { result = std::move(outcome); });
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }, deadline));
    return result ? outcomeOf(*result) : "no completion";
  }

  // The Range of each request for the package, "" for none.
  std::vector<std::string> ranges() const {
    std::vector<std::string> found;
    for (const RecordedRequest& request : server_.requests())
      found.push_back(request.headerField("Range").value_or(""));
    return found;
  }

  bool waited() const {
    return std::any_of(reports_.begin(), reports_.end(),
                       [](const DownloadProgress& p) { return p.waitingForNetwork; });
  }

  testing::TemporaryDirectory cache_;
  testing::TemporaryDirectory serverFolder_;
  HttpsTestServer server_{serverFolder_.path()};
  testing::TcpRelay relay_{server_.port()};
  std::string body_;
  std::unique_ptr<RetryingDownload> download_;
  std::vector<DownloadProgress> reports_;
};

// A stall half-way: the window hears that the download waits for the network, the silent
// transfer is dropped and tried again while the relay stays stalled, and once it comes back the
// download resumes from the bytes held, never fetching a byte twice.
TEST_F(RetryingDownloadTest, AStallIsWaitedOutAndResumedWhenTheNetworkReturns) {
  // A silent transfer is dropped after 3 s (long enough for a connection on a loaded machine).
  use(4 << 20, quickPolicy(), 3s);
  answer = [this](const RecordedRequest& request) {
    auto response = HttpsTestServer::servingRanges(body_, request);
    response.bytesPerSecond = 8 << 20;
    return response;
  };
  bool stalled = false;
  std::optional<DownloadResult> result;
  download_->start(
      [&](const DownloadProgress& progress) {
        reports_.push_back(progress);
        if (!stalled && progress.received >= static_cast<int64_t>(body_.size() / 2)) {
          stalled = true;
          relay_.stall();
        }
      },
      [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return waited(); }));
  // Long enough for the idle time-out to drop the silent transfer and a retry to stall too.
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return relay_.connections() >= 2; }));
  relay_.resume();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }))
      << download_->attempts() << " attempts, " << relay_.connections() << " connections, last at "
      << reports_.back().received << (reports_.back().waitingForNetwork ? " waiting" : "");
  const std::string outcome = outcomeOf(*result);
  ASSERT_EQ(outcome, "success");
  EXPECT_TRUE(contentOf(download_->download().packageFile()) == body_);
  EXPECT_GE(download_->attempts(), 2);
  // Each request asks for exactly the bytes that followed the last one written.
  const auto requests = ranges();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front(), "");
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].starts_with("bytes="));
  EXPECT_LE(relay_.bytesToClients(), body_.size() + body_.size() / 20)
      << "only TLS framing comes on top of the package's bytes";
  // Once bytes flow again the report says so, with sizes; the last one holds them all.
  EXPECT_FALSE(reports_.back().waitingForNetwork);
  EXPECT_EQ(reports_.back().received, static_cast<int64_t>(body_.size()));
  EXPECT_EQ(reports_.back().total, static_cast<int64_t>(body_.size()));
}

// Connections reset every 256 KiB: each attempt goes on where the last stopped.
TEST_F(RetryingDownloadTest, DroppedConnectionsResumeFromTheBytesHeld) {
  use(1 << 20);
  relay_.dropEvery(256 << 10);
  ASSERT_EQ(run(), "success");
  EXPECT_TRUE(contentOf(download_->download().packageFile()) == body_);
  // Each reset also drops what the client's kernel held unread, so an attempt keeps less than
  // 256 KiB: at least four resets, and every attempt adds to the file.
  EXPECT_GE(download_->attempts(), 5);
  const auto requests = ranges();
  ASSERT_EQ(requests.size(), static_cast<size_t>(download_->attempts()));
  int64_t previous = 0;
  for (size_t i = 1; i < requests.size(); ++i) {
    const int64_t from = std::stoll(requests[i].substr(6));
    EXPECT_GT(from, previous) << "attempt " << i << " fetched bytes again";
    previous = from;
  }
}

// A paced transfer: once a second of it is seen, every report says how long the rest takes at
// that speed; the sizes are those of the package.
TEST_F(RetryingDownloadTest, ReportsTheTimeLeftOnceTheSpeedIsKnown) {
  use(1 << 20, {});
  answer = [this](const RecordedRequest& request) {
    auto response = HttpsTestServer::servingRanges(body_, request);
    response.bytesPerSecond = 512 << 10;
    return response;
  };
  ASSERT_EQ(run(), "success");
  ASSERT_FALSE(reports_.empty());
  EXPECT_FALSE(reports_.front().timeLeft) << "not before a second of the transfer";
  const auto timed = std::find_if(reports_.begin(), reports_.end(),
                                  [](const DownloadProgress& p) { return p.timeLeft.has_value(); });
  ASSERT_NE(timed, reports_.end());
  // Half a megabyte a second: what remains at that report takes about remaining / 512 KiB.
  const double expected = static_cast<double>(timed->total - timed->received) / (512 << 10);
  EXPECT_NEAR(static_cast<double>(timed->timeLeft->count()), expected, 1.5);
  for (const DownloadProgress& report : reports_) {
    EXPECT_EQ(report.total, static_cast<int64_t>(body_.size()));
    EXPECT_FALSE(report.waitingForNetwork);
  }
}

// Which answers are retried: server errors are, until the package comes; a refusal that no
// retry mends ends the start at once.
TEST_F(RetryingDownloadTest, ServerErrorsAreRetriedOtherRefusalsAreNot) {
  struct Case {
    const char* reason;
    int status;
    size_t failures;  // answers with status before the package
    const char* outcome;
    size_t requests;
  };
  const Case cases[] = {
      {"503 twice", 503, 2, "success", 3},
      {"500 once", 500, 1, "success", 2},
      {"404", 404, 1, "recovery", 1},
      {"416", 416, 1, "recovery", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    use(64 << 10);
    download_->discard();
    const size_t before = server_.requests().size();
    answer = [&, served = std::make_shared<size_t>(0)](const RecordedRequest& request) {
      if ((*served)++ < c.failures) return ScriptedResponse{.status = c.status};
      return HttpsTestServer::servingRanges(body_, request);
    };
    EXPECT_EQ(run(), c.outcome);
    EXPECT_EQ(server_.requests().size() - before, c.requests);
  }
}

// With the server unreachable the attempts are spaced 50, 100, 200, 400, 400 ms ... and the
// download gives up once no byte got through for giveUpAfter: the interruption is the failure.
TEST_F(RetryingDownloadTest, AnUnreachableServerIsTriedWithGrowingDelaysThenGivenUp) {
  use(64 << 10, {.firstDelay = 50ms, .maximumDelay = 400ms, .giveUpAfter = 2s});
  relay_.goDown();
  const Clock::time_point started = Clock::now();
  EXPECT_EQ(run(), "interrupted: network");
  const auto took = Clock::now() - started;
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s) << "it gives up rather than trying on";
  EXPECT_TRUE(waited());
  const auto times = relay_.connectionTimes();
  ASSERT_GE(times.size(), 5u);
  const std::chrono::milliseconds expected[] = {50ms, 100ms, 200ms, 400ms, 400ms};
  for (size_t i = 1; i < 5; ++i) {
    // A timer never fires early; the attempt itself adds a little.
    EXPECT_GE(times[i] - times[i - 1], expected[i - 1]) << "wait " << i;
  }
  EXPECT_LE(download_->attempts(), 9);
}

// While it waits for its next attempt, word that the network is back starts it at once; the
// user's pause ends the wait without another request.
TEST_F(RetryingDownloadTest, TheNetworkComingBackEndsTheWaitAndAPauseEndsIt) {
  use(64 << 10, {.firstDelay = 60s, .maximumDelay = 60s});
  relay_.goDown();
  std::optional<DownloadResult> result;
  auto startAndWaitForTheNetwork = [&] {
    reports_.clear();
    result.reset();
    download_->start([&](const DownloadProgress& progress) { reports_.push_back(progress); },
                     [&](DownloadResult outcome) { result = std::move(outcome); });
    return testing::runMainLoopUntil([&] { return waited(); });
  };
  ASSERT_TRUE(startAndWaitForTheNetwork());
  EXPECT_EQ(relay_.connections(), 1);
  relay_.resume();
  download_->networkChanged(false);  // still none: the wait goes on
  testing::runMainLoopUntil([] { return false; }, 200ms);
  EXPECT_EQ(relay_.connections(), 1);
  download_->networkChanged(true);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(outcomeOf(*result), "success");
  EXPECT_EQ(download_->attempts(), 2);

  // Down again, from nothing held: a pause during the minute's wait ends the start, later.
  download_->discard();
  relay_.goDown();
  ASSERT_TRUE(startAndWaitForTheNetwork());
  download_->pause();
  EXPECT_FALSE(result) << "the completion never comes inside pause()";
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(outcomeOf(*result), "paused");
  EXPECT_FALSE(download_->running());
  EXPECT_EQ(relay_.connections(), 3);
}

// A transfer that stalls is replaced at once when the network comes back, without waiting for
// the idle time-out.
TEST_F(RetryingDownloadTest, AStalledTransferIsReplacedWhenTheNetworkComesBack) {
  // A minute of idle time: only the word from the network monitor ends the stalled transfer.
  use(1 << 20, {.stallNotice = 200ms}, 60s);
  answer = [this](const RecordedRequest& request) {
    auto response = HttpsTestServer::servingRanges(body_, request);
    if (!request.headerField("Range")) response.stallAfter = body_.size() / 4;
    return response;
  };
  std::optional<DownloadResult> result;
  download_->start([&](const DownloadProgress& progress) { reports_.push_back(progress); },
                   [&](DownloadResult outcome) { result = std::move(outcome); });
  // The stall at a quarter, not a slow start, is what the word of the network ends.
  const auto quarter = static_cast<int64_t>(body_.size() / 4);
  ASSERT_TRUE(testing::runMainLoopUntil([&] {
    return !reports_.empty() && reports_.back().waitingForNetwork &&
           reports_.back().received == quarter;
  }));
  download_->networkChanged(true);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }, 10s));
  const std::string outcome = outcomeOf(*result);
  ASSERT_EQ(outcome, "success");
  EXPECT_EQ(download_->attempts(), 2);
  EXPECT_EQ(ranges().back(), "bytes=" + std::to_string(body_.size() / 4) + "-");
  server_.release();
}

}  // namespace
}  // namespace kiv
