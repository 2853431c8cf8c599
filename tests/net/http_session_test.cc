/*
 * Runs HttpSession against a local HTTPS test server that scripts each response and records each
 * request. Recorder is the delegate: it logs events in order, checks they arrive on the main
 * thread, and can refuse a response, cancel from a data callback, keep chunks or throw from a
 * chosen callback. The fixture's get creates a session on the main queue, starts one task and runs
 * the main loop until it completes. Tests that loop over cases reset recorder_ and script the
 * server again for each case. Other tests use the completion-handler form on a SequencedQueue, and
 * the death tests check the rules a session or queue enforces by ending the process.
 */
#include "net/http_session.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <atomic>
#include <future>
#include <thread>

#include "build_settings.h"
#include "platform/tasks/queue.h"
#include "platform/tasks/sequenced_queue.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/temporary_directory.h"

namespace kiv::net {
namespace {

using namespace kiv::platform;

using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Both URLs name the production hosts; the recorded requests show that the configuration taken
// from the test server still brings them to it.
const std::string kUrl =
    std::string("https://") + build_settings::kDownloadHostProduction + "/files/package.dmg";
const std::string kTelemetryUrl =
    std::string("https://") + build_settings::kTelemetryHostProduction + "/v2/telemetry/events";

// Records every delegate event in order, checking that each arrives on the main thread.
class Recorder : public HttpSessionDelegate {
 public:
  // Logged before any throw, so the event list shows which callback failed.
  void willPerformRedirection(HttpSession&, HttpTask&, const HttpResponse& response) override {
    note("redirect " + std::to_string(response.statusCode));
    failIn("redirect");
  }
  // When answer is set it decides whether the response is accepted; without it every response is
  // accepted.
  bool didReceiveResponse(HttpSession&, HttpTask& task, const HttpResponse& received) override {
    note("response " + std::to_string(received.statusCode));
    response = received;
    failIn("response");
    return answer ? answer(task) : true;
  }
  void didReceiveData(HttpSession&, HttpTask& task, HttpChunk chunk) override {
    // Consecutive data callbacks make a single "data" event, so the event list does not depend on
    // how the body is split into chunks.
    if (events.empty() || events.back() != "data") note("data");
    body += chunk.bytes();
    // A kept chunk is not destroyed, which holds its bytes in flight until kept is cleared.
    if (keepChunks) kept.push_back(std::make_unique<HttpChunk>(std::move(chunk)));
    failIn("data");
    if (onData) onData(task);
  }
  void didComplete(HttpSession&, HttpTask&, const std::optional<HttpError>& failure) override {
    note("complete");
    error = failure;
    done = true;
    failIn("complete");
  }
  // An empty throwIn matches no callback name, so nothing throws.
  void failIn(std::string_view callback) const {
    if (throwIn == callback) throw std::runtime_error("delegate failed in " + throwIn);
  }

  void note(std::string event) {
    EXPECT_TRUE(isMainThread()) << event;
    events.push_back(std::move(event));
  }

  std::vector<std::string> events;
  std::optional<HttpResponse> response;
  std::string body;
  std::optional<HttpError> error;
  bool done = false;
  // A test sets answer, onData and throwIn before the transfer starts.
  std::function<bool(HttpTask&)> answer;
  std::function<void(HttpTask&)> onData;
  std::string throwIn;  // the callback that throws, if any
  bool keepChunks = false;
  std::vector<std::unique_ptr<HttpChunk>> kept;  // chunks held back, as a slow writer would
};

class HttpSessionTest : public ::testing::Test {
 protected:
  // Runs one GET through a delegate session on the main queue until it completes.
  void get(HttpRequest request, HttpSessionConfiguration configuration) {
    // session_ and task_ stay in members so they live while the main loop runs.
    session_ = HttpSession::create(std::move(configuration), &recorder_, mainQueue());
    task_ = session_->dataTask(std::move(request));
    task_->resume();
    // A failed assertion here returns only from get; the calling test goes on to its own checks.
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return recorder_.done; }));
  }
  void get(HttpRequest request) { get(std::move(request), server_.sessionConfiguration()); }

  testing::TemporaryDirectory folder_;
  HttpsTestServer server_{folder_.path()};
  Recorder recorder_;
  std::shared_ptr<HttpSession> session_;
  std::shared_ptr<HttpTask> task_;
};

TEST_F(HttpSessionTest, SendsFieldsExactlyAndDeliversEventsInOrderWithRawBody) {
  // 3 MiB of the pattern i*131%251, NUL bytes included, so any lost, decoded or reordered byte
  // changes the comparison.
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 131 % 251);
  server_.respond([&](const RecordedRequest&) {
    // The gzip header comes with an uncompressed body, so the session must hand the body over
    // untouched. X-Two and x-two are the same field and come back joined as "a, b".
    return ScriptedResponse{
        .headerFields = {{"content-encoding", "gzip"}, {"X-Two", "a"}, {"x-two", "b"}},
        .body = body};
  });
  HttpRequest request{.url = kUrl};
  // setValue takes the value first and the field name second.
  request.setValue("identity", "Accept-Encoding");
  request.setValue("bytes=5-", "Range");
  get(request);

  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"response 200", "data", "complete"}));
  EXPECT_FALSE(recorder_.error);
  EXPECT_EQ(recorder_.response->url, kUrl);
  EXPECT_EQ(recorder_.response->valueForHeaderField("Content-Encoding"), "gzip");
  EXPECT_EQ(recorder_.response->valueForHeaderField("X-TWO"), "a, b");
  EXPECT_TRUE(recorder_.body == body) << "the body must arrive undecoded and complete";

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/files/package.dmg");
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headerFields) names.push_back(name);
  // Here only Host is added to the fields the request set, and those keep their order and
  // spelling.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "Accept-Encoding", "Range"}));
  EXPECT_EQ(requests[0].headerField("Accept-Encoding"), "identity");
}

TEST_F(HttpSessionTest, RedirectIsAnnouncedNeverFollowedAndBecomesTheResponse) {
  server_.respond([](const RecordedRequest&) {
    return ScriptedResponse{.status = 302, .headerFields = {{"Location", kUrl}}};
  });
  get({.url = kUrl});
  // The redirect is announced and then delivered as the response itself; the single recorded
  // request shows that Location was not followed.
  EXPECT_EQ(recorder_.events,
            (std::vector<std::string>{"redirect 302", "response 302", "complete"}));
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpSessionTest, RefusedResponseDeliversNoBodyAndCompletesCancelled) {
  server_.respond([](const RecordedRequest&) { return ScriptedResponse{.body = "secret"}; });
  // After the refusal "secret" never reaches didReceiveData, and the task completes as cancelled.
  recorder_.answer = [](HttpTask&) { return false; };
  get({.url = kUrl});
  EXPECT_EQ(recorder_.events, (std::vector<std::string>{"response 200", "complete"}));
  ASSERT_TRUE(recorder_.error);
  EXPECT_EQ(recorder_.error->code, HttpError::Code::cancelled);
}

// The main queue, counting the jobs posted to it.
class CountingMainQueue final : public Queue {
 public:
  // The job is forwarded before the count rises; posted is read from another thread, hence atomic.
  void async(std::function<void()> job) override {
    mainQueue().async(std::move(job));
    ++posted;
  }
  bool isCurrent() const override { return mainQueue().isCurrent(); }
  std::atomic<int> posted = 0;
};

TEST_F(HttpSessionTest, CancelWhileTheResponseWaitsInTheQueueDeliversOnlyTheCompletion) {
  // A 200 posts one job (the response) and a 302 two (the redirect and the response). The test
  // waits for that many posts while the main loop is not running, then cancels, and only the
  // completion may arrive.
  for (int status : {200, 302}) {
    SCOPED_TRACE(status);
    recorder_ = Recorder{};
    server_.respond([&](const RecordedRequest&) {
      return ScriptedResponse{.status = status, .headerFields = {{"Location", kUrl}}, .body = "x"};
    });
    static CountingMainQueue queue;  // outlives every session of the test
    queue.posted = 0;
    session_ = HttpSession::create(server_.sessionConfiguration(), &recorder_, queue);
    task_ = session_->dataTask({.url = kUrl});
    task_->resume();
    // The main thread is busy while the response (and the redirect) wait in its queue.
    const int events = status == 302 ? 2 : 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for up to 20 s without running the main loop, so the posted jobs stay queued.
    while (queue.posted < events && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(queue.posted.load(), events);
    task_->cancel();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return recorder_.done; }));
    // The queued response and redirect jobs deliver nothing once the task is cancelled.
    EXPECT_EQ(recorder_.events, (std::vector<std::string>{"complete"}));
    ASSERT_TRUE(recorder_.error);
    EXPECT_EQ(recorder_.error->code, HttpError::Code::cancelled);
  }
}

TEST_F(HttpSessionTest, CancelFromDataCallbackStopsAStalledTransfer) {
  server_.respond([](const RecordedRequest&) {
    // The server sends 10 bytes and then nothing, so without the cancel the transfer would wait
    // for its time-out.
    return ScriptedResponse{.body = std::string(1000, 'x'), .stallAfter = 10};
  });
  recorder_.onData = [](HttpTask& task) { task.cancel(); };
  const auto begin = std::chrono::steady_clock::now();
  get({.url = kUrl});
  // Well under any time-out, showing that the cancel and not the idle timer ended the transfer.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  EXPECT_EQ(recorder_.body, std::string(10, 'x'));
  ASSERT_TRUE(recorder_.error);
  EXPECT_EQ(recorder_.error->code, HttpError::Code::cancelled);
}

TEST_F(HttpSessionTest, ChunksKeptByTheDelegateHoldTheTransferBackUntilReleased) {
  const std::string body(16 << 20, 'k');
  server_.respond([&](const RecordedRequest&) { return ScriptedResponse{.body = body}; });
  HttpSessionConfiguration configuration = server_.sessionConfiguration();
  // 64 KiB chunks make limit 256 KiB and the bound checked below 256 + 128 + 16 = 400 KiB.
  configuration.maximumChunkSize = 64 << 10;
  recorder_.keepChunks = true;
  session_ = HttpSession::create(configuration, &recorder_, mainQueue());
  task_ = session_->dataTask({.url = kUrl});
  task_->resume();

  // Data stops once more than four chunks' worth is kept, give or take a chunk on its way and a
  // last write of the library (16 KiB); a while longer gives more data every chance to come.
  const size_t limit = 4 * configuration.maximumChunkSize;
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return recorder_.body.size() > limit; }));
  // A predicate that never holds just runs the loop for 300 ms.
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_LE(recorder_.body.size(), limit + 2 * configuration.maximumChunkSize + (16 << 10));
  EXPECT_FALSE(recorder_.done);

  // Released on another thread, as a file writer would, the transfer goes on to the end.
  std::thread([kept = std::move(recorder_.kept)]() mutable { kept.clear(); }).join();
  // From here on each chunk is destroyed as soon as it is delivered, so the transfer is not held
  // back again.
  recorder_.keepChunks = false;
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return recorder_.done; }));
  EXPECT_FALSE(recorder_.error);
  EXPECT_EQ(recorder_.body.size(), body.size());
}

TEST_F(HttpSessionTest, TransportFailuresEndAsErrors) {
  struct Case {
    const char* reason;
    ScriptedResponse response;
    std::string url;
    bool trustCa;
    HttpError::Code code;
    std::string bodyBefore;
  };
  // A stall after 3 bytes ends as timedOut with "abc" delivered, and a drop after 4 ends as
  // transport with "abcd". An untrusted certificate, a negative Content-Length and plain http end
  // before any body arrives; the negative length ends as malformedResponse.
  std::vector<Case> cases = {
      {"idle time-out",
       {.body = "abcdef", .stallAfter = 3},
       kUrl,
       true,
       HttpError::Code::timedOut,
       "abc"},
      {"dropped connection",
       {.body = "abcdef", .dropAfter = 4},
       kUrl,
       true,
       HttpError::Code::transport,
       "abcd"},
      {"untrusted certificate", {.body = "abc"}, kUrl, false, HttpError::Code::transport, ""},
      {"length curl refuses",
       {.headerFields = {{"Content-Length", "-3"}}, .body = "abc"},
       kUrl,
       true,
       HttpError::Code::malformedResponse,
       ""},
      {"plain http",
       {.body = "abc"},
       std::string("http://") + build_settings::kDownloadHostProduction + "/x",
       true,
       HttpError::Code::transport,
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.reason);
    recorder_ = Recorder{};
    // c is captured by reference and stays valid, because get returns only after the transfer
    // completes.
    server_.respond([&](const RecordedRequest&) { return c.response; });
    auto configuration = server_.sessionConfiguration();
    // Long enough for a handshake under a sanitizer on a busy machine, short enough for the
    // stalled case.
    configuration.timeoutIntervalForRequest = std::chrono::milliseconds(3000);
    // With no trusted CA file, the test server's certificate cannot be verified.
    if (!c.trustCa) configuration.trustedCaFile.clear();
    get({.url = c.url}, configuration);
    ASSERT_TRUE(recorder_.error);
    EXPECT_EQ(recorder_.error->code, c.code) << recorder_.error->description;
    EXPECT_EQ(recorder_.body, c.bodyBefore);
    server_.release();
  }
}

// An option curl refuses (here a method longer than curl takes) fails the transfer before
// anything is sent: the request is never made other than asked.
TEST_F(HttpSessionTest, AnOptionCurlRefusesFailsTheTransferAndSendsNothing) {
  // The request below carries a 9,000,000-byte method, which curl refuses when the options are
  // set, so the scripted body must never be served.
  server_.respond([](const RecordedRequest&) { return ScriptedResponse{.body = "made"}; });
  get({.method = std::string(9'000'000, 'M'), .url = kUrl});
  EXPECT_EQ(recorder_.events, std::vector<std::string>{"complete"});
  ASSERT_TRUE(recorder_.error);
  EXPECT_EQ(recorder_.error->code, HttpError::Code::transport);
  // The message is built only on failure, when the list is not empty, so index 0 exists.
  EXPECT_TRUE(server_.requests().empty()) << server_.requests()[0].method.substr(0, 10);
}

// Each case gets its own server with its own certificate or protocol limit, and a session built
// from that server's configuration.
TEST(HttpSessionTlsTest, HostOnlyInTheCommonNameAndOldProtocolsAreRefused) {
  using Options = testing::TestCertificates::Options;
  const std::string downloadHost = build_settings::kDownloadHostProduction;
  const std::string telemetryHost = build_settings::kTelemetryHostProduction;
  struct Case {
    const char* reason;
    Options options;
    std::string url;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"host in the subjectAltName", {}, kUrl, true},
      {"download host only in the common name",
       {.subjectAltName = false, .commonName = downloadHost},
       kUrl,
       false},
      {"telemetry host only in the common name",
       {.subjectAltName = false, .commonName = telemetryHost},
       kTelemetryUrl,
       false},
      {"download server at TLS 1.1", {.maximumVersion = TLS1_1_VERSION}, kUrl, false},
      {"telemetry server at TLS 1.1", {.maximumVersion = TLS1_1_VERSION}, kTelemetryUrl, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::TemporaryDirectory folder;
    HttpsTestServer server(folder.path(), c.options);
    server.respond([](const RecordedRequest&) { return ScriptedResponse{.body = "abc"}; });
    Recorder recorder;
    auto session = HttpSession::create(server.sessionConfiguration(), &recorder, mainQueue());
    auto task = session->dataTask({.url = c.url});
    task->resume();
    ASSERT_TRUE(testing::runMainLoopUntil([&] { return recorder.done; }));
    if (c.accepted) {
      EXPECT_FALSE(recorder.error);
      EXPECT_EQ(recorder.body, "abc");
    } else {
      EXPECT_TRUE(recorder.error) << "accepted";
      if (recorder.error) {
        EXPECT_EQ(recorder.error->code, HttpError::Code::transport) << recorder.error->description;
      }
      // A refused handshake leaves the server with no recorded request.
      EXPECT_TRUE(server.requests().empty());
    }
  }
}

TEST_F(HttpSessionTest, ADelegateThatThrowsEndsItsTransferAndTheProcessGoesOn) {
  struct Case {
    const char* throwIn;
    ScriptedResponse response;
    std::vector<std::string> events;
    std::optional<HttpError::Code> code;
  };
  const std::string big(3 << 20, 'b');
  // A throw ends the transfer as cancelled, with no callback after the one that threw except the
  // completion. A throw in didComplete records no error, because error is set before failIn runs.
  const Case cases[] = {
      {"redirect",
       {.status = 302, .headerFields = {{"Location", kUrl}}, .body = "moved"},
       {"redirect 302", "complete"},
       HttpError::Code::cancelled},
      // A response that cannot be answered is refused, body or no body.
      {"response", {.body = big}, {"response 200", "complete"}, HttpError::Code::cancelled},
      {"response", {.status = 204}, {"response 204", "complete"}, HttpError::Code::cancelled},
      {"data", {.body = big}, {"response 200", "data", "complete"}, HttpError::Code::cancelled},
      {"complete", {.body = "abc"}, {"response 200", "data", "complete"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.throwIn);
    recorder_ = Recorder{};
    recorder_.throwIn = c.throwIn;
    server_.respond([&](const RecordedRequest&) { return c.response; });
    get({.url = kUrl});
    EXPECT_EQ(recorder_.events, c.events);
    ASSERT_EQ(recorder_.error.has_value(), c.code.has_value());
    if (c.code) {
      EXPECT_EQ(recorder_.error->code, *c.code) << recorder_.error->description;
    }
    // A throw in data stops the 3 MiB body short; in every other case fewer than 4 bytes arrive,
    // "abc" at most.
    EXPECT_LT(recorder_.body.size(), c.throwIn == std::string("data") ? big.size() : 4u);
  }
  // The next transfer runs as usual.
  recorder_ = Recorder{};
  // The same server and fixture still serve a normal transfer after the throws.
  server_.respond([](const RecordedRequest&) { return ScriptedResponse{.body = "fine"}; });
  get({.url = kUrl});
  EXPECT_FALSE(recorder_.error);
  EXPECT_EQ(recorder_.body, "fine");
}

// A job turns its expected failures into values; one that throws anyway is a bug, and the
// process stops with its message instead of dropping it.
TEST(QueueContractTest, AJobThatThrowsStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The main queue, the user-initiated queue and a sequenced queue are each checked.
  const std::function<Queue&()> queues[] = {
      []() -> Queue& { return mainQueue(); },
      []() -> Queue& { return userInitiatedQueue(); },
      []() -> Queue& {
        // Created once and kept for the process, so the returned reference stays valid.
        static const auto sequence = SequencedQueue::create();
        return *sequence;
      },
  };
  for (const auto& queue : queues) {
    EXPECT_DEATH(
        {
          queue().async([] { throw std::runtime_error("job failed"); });
          testing::runMainLoopUntil([] { return false; }, std::chrono::seconds(20));
        },
        "job failed");
  }
}

TEST_F(HttpSessionTest, CompletionFormPostsOnItsOwnQueue) {
  server_.respond([](const RecordedRequest& request) {
    return ScriptedResponse{.status = 201, .body = "receipt for " + request.body};
  });
  const auto queue = SequencedQueue::create();
  // Without a delegate, the completion handler gets the whole body on the sequenced queue, not on
  // the main thread.
  auto session = HttpSession::create(server_.sessionConfiguration(), nullptr, *queue);
  HttpRequest post{.method = "POST",
                   .url = kTelemetryUrl,
                   .body = std::string(5000, 'e'),
                   .timeout = std::chrono::seconds(10)};
  post.setValue("application/json", "Content-Type");
  std::promise<std::tuple<std::string, std::optional<HttpResponse>, std::optional<HttpError>>>
      result;
  session
      ->dataTask(post,
                 [&](std::string body, std::optional<HttpResponse> response,
                     std::optional<HttpError> error) {
                   EXPECT_FALSE(isMainThread());
                   result.set_value({body, response, error});
                 })
      ->resume();
  // Invalidating right after resume still lets the started task finish and call its handler.
  session->finishTasksAndInvalidate();
  auto future = result.get_future();
  // Waits at most 20 s, so a missing callback fails the test instead of hanging it.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto [body, response, error] = future.get();
  EXPECT_FALSE(error);
  EXPECT_EQ(response->statusCode, 201);
  EXPECT_EQ(body, "receipt for " + std::string(5000, 'e'));
  auto request = server_.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.headerField("Content-Type"), "application/json");
  // The 5000-byte POST goes out without an Expect field.
  EXPECT_FALSE(request.headerField("Expect"));
}

// Misuse of a session is a bug: the process stops with the broken rule.
TEST(HttpSessionContractTest, MisuseStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto queue = SequencedQueue::create();
  auto session = HttpSession::create(HttpSessionConfiguration::ephemeral(), nullptr, *queue);
  // A session without a delegate needs a completion handler; each call dies with the message of
  // the rule it breaks.
  EXPECT_DEATH(session->dataTask(HttpRequest{.url = kUrl}), "session delegate");
  EXPECT_DEATH(session->dataTask(HttpRequest{.url = kUrl}, nullptr), "needs a completion");
  session->finishTasksAndInvalidate();
  // After finishTasksAndInvalidate, no new task may be made.
  EXPECT_DEATH(session->dataTask(HttpRequest{.url = kUrl}, [](auto, auto, auto) {}), "invalidated");
}

TEST_F(HttpSessionTest, CompletionFormHoldsNoMoreThanTheMaximumBodySize) {
  struct Case {
    const char* reason;
    size_t bodySize;
    bool accepted;
  };
  // 4096 bytes is the largest body accepted; 4097 bytes and 8 MiB both fail as transport.
  const Case cases[] = {
      {"exactly the maximum", 4096, true},
      {"one byte over", 4097, false},
      {"multi-megabyte answer", 8 << 20, false},
  };
  const auto queue = SequencedQueue::create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    server_.respond([&](const RecordedRequest&) {
      return ScriptedResponse{.status = 202, .body = std::string(c.bodySize, 'r')};
    });
    auto session = HttpSession::create(server_.sessionConfiguration(), nullptr, *queue);
    HttpRequest post{.method = "POST",
                     .url = kTelemetryUrl,
                     .body = "{}",
                     .timeout = std::chrono::seconds(10),
                     .maximumBodySize = 4096};
    std::promise<std::pair<std::string, std::optional<HttpError>>> result;
    session
        ->dataTask(
            post,
            [&](std::string body, std::optional<HttpResponse>, std::optional<HttpError> error) {
              result.set_value({body, error});
            })
        ->resume();
    session->finishTasksAndInvalidate();
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto [body, error] = future.get();
    // In every case the body handed over stays within the maximum, failures included.
    EXPECT_LE(body.size(), 4096u);
    if (c.accepted) {
      EXPECT_FALSE(error);
      EXPECT_EQ(body.size(), c.bodySize);
    } else {
      ASSERT_TRUE(error);
      EXPECT_EQ(error->code, HttpError::Code::transport) << error->description;
    }
  }
}

}  // namespace
}  // namespace kiv::net
