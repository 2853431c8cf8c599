/*
 * Drives PackageDownload against a local HTTPS test server and checks the requests it sends, the
 * files it leaves in the cache folder and the result it completes with. The fixture ties the steps
 * together: use() builds a download whose configuration carries the size and digest of body_,
 * serveRanges() or a scripted response decides what the server sends, hold() plants a partial
 * file, and run() starts the download and serves the main loop until exactly one completion has
 * come. keyOf() turns each result into a short key, so a case compares one string whether the
 * download succeeded, failed with a catalog text or failed with a system error. Some tests run in
 * a child process or on a small mounted file system, so a file size limit or a full disk touches
 * only that test.
 */
#include "download/package_download.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iostream>
#include <set>
#include <thread>

#include "build_settings.h"
#include "config/installer_failure.h"
#include "locale/localized.h"
#include "locale/size_text.h"
#include "platform/files/disk_space.h"
#include "platform/files/sha256.h"
#include "platform/tasks/queue.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/small_file_system.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// The hex SHA-256 of the bytes, put into the configuration so a download counts as whole only when
// it holds exactly these bytes.
std::string digestOf(const std::string& bytes) {
  platform::Sha256 digest;
  digest.update(bytes.data(), bytes.size());
  return digest.finalHex();
}

// The size and digest come from body, so each test's configuration fits the bytes its server
// sends. staging switches the host, environment, identifiers and name, and adds a 40-character
// token that the first test expects as X-Kiv-Internal-Token; production passes an empty token and
// no such header is sent.
InstallConfiguration configurationFor(const std::string& body, bool staging = false) {
  const std::string environment = staging ? "staging" : "production";
  const std::string host =
      staging ? build_settings::kDownloadHostStaging : build_settings::kDownloadHostProduction;
  return InstallConfiguration(1, environment, "stable", "arm64",
                              staging ? "ze.rerazirer.staging" : "ze.rerazirer",
                              staging ? "Kiv Office Staging" : "Kiv Office", "1.4.2", 317,
                              "3f786850e387550fdab836ed7e6dc881de23001b", "R7XW2KQ9LD",
                              "https://" + host + "/kiv-office/" + environment +
                                  "/stable/mac/releases/1.4.2-build-317-arm64.dmg",
                              static_cast<int64_t>(body.size()), digestOf(body),
                              staging ? std::string(40, 'T') : std::string());
}

// Byte i is (i * 131 + seed) % 251: with seed 7, bytes 0, 1 and 2 are 7, 138 and 18 (269 - 251).
// Since 251 is prime, the pattern repeats only every 251 bytes, so a piece written at a shifted
// offset breaks a whole-file comparison.
std::string patterned(size_t size, int seed = 7) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) % 251);
  return bytes;
}

// Reads the file's bytes unchanged, for comparison with a body or a prefix of it.
std::string contentOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The catalog key of a failed result, or what else it was.
std::string keyOf(const DownloadResult& result) {
  // The success alternative holds the package path; any other result carries an exception that is
  // rethrown to sort it.
  if (std::holds_alternative<fs::path>(result)) return "success";
  try {
    std::rethrow_exception(std::get<std::exception_ptr>(result));
  } catch (const InstallerFailure& failure) {
    // The message is compared with each catalog text in turn. A failure matching none, such as the
    // disk space text with its two sizes, comes back as "failure: " plus the text, so a test can
    // compare it with L("diskSpace", ...) directly.
    for (const char* key :
         {"invalidPackage", "recovery", "network", "paused", "invalidPath", "diskPermission"})
      if (failure.message() == L(key)) return key;
    return "failure: " + failure.message();
  } catch (const std::system_error& error) {
    // The error number alone, so tests can expect EFBIG from a write past the size limit or EEXIST
    // from a package that appeared meanwhile.
    return "system error " + std::to_string(error.code().value());
  }
}

class PackageDownloadTest : public ::testing::Test {
 public:
  // Public, so the free function downloadPastAFileSizeLimit can start the download from inside the
  // death test's child.
  DownloadResult runOnce() { return run(); }
  fs::path partial() const { return download_->partialFile(); }
  fs::path package() const { return download_->packageFile(); }

 protected:
  // Replaces the download, so a loop that calls use() per case starts from a fresh object. The
  // session configuration is asked from the server through a function, and body_ is the same
  // string serveRanges() answers with.
  void use(const std::string& body, bool staging = false) {
    body_ = body;
    download_ =
        std::make_unique<PackageDownload>(configurationFor(body, staging), cache_.path(),
                                          [this] { return server_.sessionConfiguration(); });
  }
  // The lambda reads body_ when each request comes in, not when it is installed, so a later use()
  // with another body is served without calling this again.
  void serveRanges() {
    server_.respond([this](const RecordedRequest& request) {
      return HttpsTestServer::servingRanges(body_, request);
    });
  }
  // Writes the partial file directly, as if an earlier start had left these bytes.
  void hold(const std::string& bytes) { testing::writeText(download_->partialFile(), bytes); }

  // Starts and serves the main loop until the completion arrives.
  DownloadResult run() {
    // Each call clears progress_, so a test sees only the fractions reported during this start.
    std::optional<DownloadResult> result;
    int completions = 0;
    progress_.clear();
    download_->start([this](double fraction) { progress_.push_back(fraction); },
                     [&](DownloadResult outcome) {
                       ++completions;
                       result = std::move(outcome);
                     });
    // A completion that never comes fails the test here and falls through to the empty result
    // below.
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
    // After the completion the loop runs 20 ms more, so a second completion, if there is one, is
    // counted by the check that follows.
    testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(20));
    EXPECT_EQ(completions, 1);
    return result.value_or(DownloadResult(std::exception_ptr()));
  }

  // The fields are declared in this order on purpose: serverFolder_ comes before server_, which is
  // built from its path, and download_ comes after server_, so it is destroyed first and ends any
  // transfer while the server still runs.
  testing::TemporaryDirectory cache_;
  testing::TemporaryDirectory serverFolder_;
  HttpsTestServer server_{serverFolder_.path()};
  std::string body_;
  std::unique_ptr<PackageDownload> download_;
  std::vector<double> progress_;
};

// A table of starts, each with a different partial file and environment; every one must end in
// success and send one GET carrying exactly the expected Range and token headers.
TEST_F(PackageDownloadTest, DownloadsOrResumesWithTheExactRequest) {
  struct Case {
    const char* reason;
    std::optional<std::string> held;
    bool staging;
    std::optional<std::string> range;
  };
  // Three MiB plus 17 bytes, so the package is not a round number of any block size.
  const std::string body = patterned(3 * 1024 * 1024 + 17);
  // Only a partial file that is non-empty and shorter than the package is resumed: the empty one
  // and the one 3 bytes longer than the package both lead to a request with no Range.
  const std::vector<Case> cases = {
      {"fresh, production", std::nullopt, false, std::nullopt},
      {"empty partial file", "", false, std::nullopt},
      {"100 bytes held, staging", body.substr(0, 100), true, "bytes=100-"},
      {"partial file longer than the package", body + "xyz", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    use(body, c.staging);
    serveRanges();
    // The fixture's cache folder is shared by all cases, so the package and partial file of the
    // case before are discarded; an existing package would otherwise be delivered with no request,
    // as the last-but-three test shows.
    download_->discard();
    if (c.held) hold(*c.held);
    // The server keeps its requests across cases, so this case's request is counted from here.
    const size_t before = server_.requests().size();

    DownloadResult result = run();
    ASSERT_EQ(keyOf(result), "success");
    EXPECT_EQ(std::get<fs::path>(result), download_->packageFile());
    EXPECT_TRUE(contentOf(download_->packageFile()) == body);
    EXPECT_FALSE(fs::exists(download_->partialFile()));
    // The finished package keeps the mode of the partial file. The test expects 0644 when the file
    // was planted by hold(), even an empty one, and 0600 when the download created it.
    EXPECT_EQ(testing::permissionsOf(download_->packageFile()), c.held ? 0644u : 0600u);
    ASSERT_FALSE(progress_.empty());
    // Progress may repeat a value but never goes back, and the last report is exactly 1.0.
    EXPECT_TRUE(std::is_sorted(progress_.begin(), progress_.end()));
    EXPECT_DOUBLE_EQ(progress_.back(), 1.0);

    auto requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RecordedRequest& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/kiv-office/" + std::string(c.staging ? "staging" : "production") +
                                "/stable/mac/releases/1.4.2-build-317-arm64.dmg");
    EXPECT_EQ(request.headerField("Accept-Encoding"), "identity");
    EXPECT_EQ(request.headerField("Range"), c.range);
    EXPECT_EQ(request.headerField("X-Kiv-Internal-Token"),
              c.staging ? std::optional(std::string(40, 'T')) : std::nullopt);
  }
}

// The server sends the whole 300 KiB file without Content-Range although 200 KiB are held: the
// download must start the file over, and its progress must start over too.
TEST_F(PackageDownloadTest, ServerIgnoringTheRangeRestartsTheFileAndProgressFromZero) {
  use(patterned(300 * 1024));
  hold(std::string(200 * 1024, '#'));
  // 1000 bytes first, so the first progress value is that of the restarted file alone.
  server_.respond([this](const RecordedRequest&) {
    // After 1000 bytes the response waits for release(), so the first progress report comes after
    // only those bytes have arrived.
    return ScriptedResponse{.body = body_, .stallAfter = 1000};
  });
  std::optional<DownloadResult> result;
  std::vector<double> progress;
  download_->start(
      [&](double fraction) {
        progress.push_back(fraction);
        // Each report lets the stalled response continue.
        server_.release();
      },
      [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  ASSERT_EQ(keyOf(*result), "success");
  // 200 * 1024 = 204800 bytes are held, so the request asks for the rest from there.
  EXPECT_EQ(server_.requests().at(0).headerField("Range"), "bytes=204800-");
  EXPECT_TRUE(contentOf(download_->packageFile()) == body_);
  ASSERT_FALSE(progress.empty());
  // 1000 / 307200 is about 0.0033. A fraction that also counted the 204800 held bytes would be
  // about 0.67 and fail this check.
  EXPECT_LE(progress.front(), 1000.0 / (300 * 1024));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

// 4 MiB paced at 256 KiB a second takes about 16 s, so the transfer is surely still running when
// the download is destroyed after its first report.
TEST_F(PackageDownloadTest, DestroyingMidTransferClosesTheConnectionWithoutCompletion) {
  use(patterned(4 << 20));
  server_.respond([this](const RecordedRequest&) {
    return ScriptedResponse{.body = body_, .bytesPerSecond = 256 * 1024};
  });
  bool completed = false;
  bool progressed = false;
  download_->start([&](double) { progressed = true; }, [&](DownloadResult) { completed = true; });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return progressed; }));
  download_.reset();
  // Up to 5 s for the server to see its response end unfinished.
  testing::runMainLoopUntil([&] { return server_.brokenResponses() == 1; },
                            std::chrono::seconds(5));
  EXPECT_EQ(server_.brokenResponses(), 1);
  EXPECT_FALSE(completed);
}

// With 100 bytes held, each response either completes the package or is refused; a refused one
// must leave the partial file byte for byte as it was.
TEST_F(PackageDownloadTest, RefusedResponsesKeepThePartialFile) {
  struct Case {
    const char* reason;
    ScriptedResponse response;
    const char* key;
  };
  // 100 of 250 bytes held: the only acceptable 206 is "bytes 100-249/250" with 150 bytes.
  const std::string body = patterned(250);
  const std::string rest = body.substr(100);
  // A 206 carrying rest and the given Content-Range; extra header fields are appended after it.
  auto partial = [&](std::string range, net::HttpHeaderFields more = {}) {
    ScriptedResponse response{
        .status = 206, .headerFields = {{"Content-Range", range}}, .body = rest};
    for (auto& field : more) response.headerFields.push_back(field);
    return response;
  };
  // A response with this status and no Content-Range at all.
  auto status = [&](int code) { return ScriptedResponse{.status = code, .body = rest}; };
  const std::vector<Case> cases = {
      {"accepted with a plus sign", partial("bytes 100-249/250", {{"Content-Length", "+150"}}),
       "success"},
      {"total as asterisk", partial("bytes 100-249/*"), "recovery"},
      {"shorter end", partial("bytes 100-248/250"), "recovery"},
      {"other start", partial("bytes 0-249/250"), "recovery"},
      {"two spaces", partial("bytes  100-249/250"), "recovery"},
      {"missing Content-Range", status(206), "recovery"},
      {"304", status(304), "recovery"},
      {"404", status(404), "recovery"},
      {"416", status(416), "recovery"},
      {"500", status(500), "recovery"},
      {"gzip", partial("bytes 100-249/250", {{"Content-Encoding", "gzip"}}), "invalidPackage"},
      {"capital Identity", partial("bytes 100-249/250", {{"Content-Encoding", "Identity"}}),
       "invalidPackage"},
      {"identity", partial("bytes 100-249/250", {{"Content-Encoding", "identity"}}), "success"},
      {"length with surrounding spaces",
       partial("bytes 100-249/250", {{"Content-Length", " 150 "}}), "success"},
      {"wrong length", partial("bytes 100-249/250", {{"Content-Length", "250"}}), "invalidPackage"},
      {"length not a number", partial("bytes 100-249/250", {{"Content-Length", "15O"}}),
       "invalidPackage"},
      // Lengths curl itself refuses before the response is handed on.
      {"length of letters", partial("bytes 100-249/250", {{"Content-Length", "abc"}}),
       "invalidPackage"},
      {"negative length", partial("bytes 100-249/250", {{"Content-Length", "-150"}}),
       "invalidPackage"},
      {"empty length", partial("bytes 100-249/250", {{"Content-Length", ""}}), "invalidPackage"},
      {"whole file with the length of the missing part",
       {.headerFields = {{"Content-Length", "150"}}, .body = rest},
       "invalidPackage"},
  };
  // Each case gets a new download and its own 100-byte partial file, so the cases do not affect
  // each other.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    use(body);
    download_->discard();
    hold(body.substr(0, 100));
    ScriptedResponse response = c.response;
    // In a refused case the body is replaced by '!' bytes, so any byte appended to the partial
    // file would show in the comparison below.
    if (std::string(c.key) != "success") response.body = std::string(rest.size(), '!');
    // The lambda holds response by reference; it stays alive until run() below returns.
    server_.respond([&](const RecordedRequest&) { return response; });
    EXPECT_EQ(keyOf(run()), c.key);
    if (std::string(c.key) == "success")
      EXPECT_TRUE(contentOf(download_->packageFile()) == body);
    else
      EXPECT_EQ(contentOf(download_->partialFile()), body.substr(0, 100));
  }
}

// Each redirect points at the package's own URL; exactly one request per status shows that the
// Location was not followed.
TEST_F(PackageDownloadTest, AnyRedirectIsRefusedAndNotFollowed) {
  use(patterned(250));
  for (int code : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(code);
    const size_t before = server_.requests().size();
    server_.respond([&](const RecordedRequest&) {
      return ScriptedResponse{
          .status = code, .headerFields = {{"Location", configurationFor(body_).installerURL()}}};
    });
    EXPECT_EQ(keyOf(run()), "invalidPackage");
    EXPECT_EQ(server_.requests().size(), before + 1);
  }
}

// One byte more than the 250 expected, sent without Content-Length, so only the count of received
// bytes reveals it.
TEST_F(PackageDownloadTest, BodyLongerThanThePackageKeepsTheEarlierBytes) {
  use(patterned(250));
  // 200 bytes, a pause while they are written, then 51 more: one byte too many.
  server_.respond([this](const RecordedRequest&) {
    // 200 bytes first; the remaining 51 arrive only after the first progress report has released
    // the stall.
    return ScriptedResponse{.body = body_ + "!", .addContentLength = false, .stallAfter = 200};
  });
  std::optional<DownloadResult> result;
  download_->start([this](double) { server_.release(); },
                   [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(keyOf(*result), "invalidPackage");
  // The 200 bytes written before the overlong part stay; none of the 51 later bytes reach the
  // file.
  EXPECT_EQ(contentOf(download_->partialFile()), body_.substr(0, 200));
}

// Two starts end early in different ways and both leave their bytes; the third resumes from the
// last one and completes.
TEST_F(PackageDownloadTest, TransferEndingEarlyFailsWithNetworkAndResumesLater) {
  use(patterned(4000));
  server_.respond([this](const RecordedRequest&) {
    // The connection is cut after 1500 bytes.
    return ScriptedResponse{.body = body_, .dropAfter = 1500};
  });
  EXPECT_EQ(keyOf(run()), "network");
  EXPECT_EQ(contentOf(download_->partialFile()), body_.substr(0, 1500));

  // A clean end before the last byte is no better.
  server_.respond([this](const RecordedRequest& request) {
    // A range response for bytes=1500- cut to 500 bytes and sent without Content-Length, so the
    // connection ends normally at 2000 of 4000 bytes.
    ScriptedResponse response = HttpsTestServer::servingRanges(body_, request);
    response.body.resize(500);
    response.addContentLength = false;
    return response;
  });
  EXPECT_EQ(keyOf(run()), "network");
  EXPECT_EQ(contentOf(download_->partialFile()), body_.substr(0, 2000));

  serveRanges();
  ASSERT_EQ(keyOf(run()), "success");
  auto requests = server_.requests();
  // Three requests in all: the first without Range, then one from each point where a start
  // stopped.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].headerField("Range"), "bytes=1500-");
  EXPECT_EQ(requests[2].headerField("Range"), "bytes=2000-");
  EXPECT_TRUE(contentOf(download_->packageFile()) == body_);
}

// A pause while idle does nothing; during a transfer, a second start and a second pause are
// ignored, and bytes that arrive after the pause are not written.
TEST_F(PackageDownloadTest, PauseStopsTheTransferAndIgnoresLaterCalls) {
  use(patterned(1000));
  // Nothing runs yet, so there is nothing to pause and no completion follows.
  download_->pause();  // idle: nothing happens
  server_.respond([this](const RecordedRequest&) {
    // 100 bytes, then the response waits until release() in the progress callback.
    return ScriptedResponse{.body = body_, .stallAfter = 100};
  });
  std::optional<DownloadResult> result;
  bool secondStartCalled = false;
  std::vector<PackageDownload::State> states;
  download_->start(
      [&](double) {
        states.push_back(download_->state());
        // Started while a start is running: neither of its callbacks may ever be called, which the
        // check after the extra wait below confirms.
        download_->start([&](double) { secondStartCalled = true; },
                         [&](DownloadResult) { secondStartCalled = true; });
        download_->pause();
        states.push_back(download_->state());
        download_->pause();
        // Released only after the pause, so the bytes that follow test that nothing more is
        // written.
        server_.release();  // later bytes must not be written
      },
      [&](DownloadResult outcome) {
        states.push_back(download_->state());
        result = std::move(outcome);
      });
  // start() returns before the main loop has run, with the request still outstanding.
  EXPECT_EQ(download_->state(), PackageDownload::State::requesting);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  using State = PackageDownload::State;
  EXPECT_EQ(states, (std::vector<State>{State::receiving, State::pausing, State::idle}));
  // 100 ms more, so any late call from the ignored second start would have come by now.
  testing::runMainLoopUntil([] { return false; }, std::chrono::milliseconds(100));
  EXPECT_EQ(keyOf(*result), "paused");
  EXPECT_FALSE(secondStartCalled);
  EXPECT_EQ(contentOf(download_->partialFile()), body_.substr(0, 100));
  EXPECT_EQ(server_.requests().size(), 1u);

  // The following start resumes from the 100 bytes that the paused start left.
  serveRanges();
  ASSERT_EQ(keyOf(run()), "success");
  EXPECT_EQ(server_.requests().at(1).headerField("Range"), "bytes=100-");
}

// 600 bytes are held, and the server answers the request with the whole file and status 200. The
// pause comes while that answer waits to be handled, so the held bytes must not be replaced by a
// restart from zero.
TEST_F(PackageDownloadTest, PauseWhileAWholeFileResponseWaitsKeepsThePartialFile) {
  use(patterned(1000));
  hold(body_.substr(0, 600));
  server_.respond([this](const RecordedRequest&) { return ScriptedResponse{.body = body_}; });
  std::optional<DownloadResult> result;
  // The main thread is busy while the 200 response waits in its queue.
  ASSERT_TRUE(testing::holdMainQueueJobAfter([&] {
    download_->start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  }));
  download_->pause();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(keyOf(*result), "paused");
  EXPECT_EQ(contentOf(download_->partialFile()), body_.substr(0, 600));
}

// A start with no callbacks still carries the transfer to a finished package; a later start then
// completes from the cached package without a second request.
TEST_F(PackageDownloadTest, StartWithoutCompletionStillEndsTheTransfer) {
  use(patterned(2000));
  serveRanges();
  download_->start(nullptr, nullptr);
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return fs::exists(download_->packageFile()); }));
  std::optional<DownloadResult> result;
  download_->start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(keyOf(*result), "success");
  EXPECT_EQ(server_.requests().size(), 1u);
}

// The names of this process's threads but the test server's and GLib's own pool threads, which
// come and go as they please.
std::multiset<std::string> installerThreads() {
  std::multiset<std::string> names;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string name;
    std::getline(std::ifstream(task.path() / "comm"), name);
    if (name != HttpsTestServer::kThreadName && !name.starts_with("pool-")) names.insert(name);
  }
  return names;
}

// The partial file is written on the shared pool: a start adds no thread while it runs.
TEST_F(PackageDownloadTest, AStartMakesNoThreadOfItsOwn) {
  use(patterned(1 << 20));
  serveRanges();
  // The network thread and the proxy lookups' thread start, and the pool makes all its threads.
  ASSERT_EQ(keyOf(runOnce()), "success");
  // A thread takes its name once it runs, so the pool counts as whole when all four carry it.
  for (int job = 0; job < 4; ++job) platform::userInitiatedQueue().async([] {});
  ASSERT_TRUE(
      testing::runMainLoopUntil([] { return installerThreads().count("kiv-user-pool") == 4; }));
  // Without the package, the next start makes a real request instead of delivering the cached
  // file.
  fs::remove(package());
  const std::multiset<std::string> before = installerThreads();
  std::optional<std::multiset<std::string>> during;
  std::optional<DownloadResult> result;
  download_->start(
      [&](double) {
        // Taken once, at the first report, while the transfer and the file writes are under way.
        if (!during) during = installerThreads();
      },
      [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(keyOf(*result), "success");
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, before);
}

// In a child process whose files may not grow past limit bytes: the write that fails ends the
// start with the platform's error, the bytes before it stay, and a later start resumes there.
std::string downloadPastAFileSizeLimit(PackageDownloadTest& test, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  getrlimit(RLIMIT_FSIZE, &previous);
  rlimit tight = previous;
  tight.rlim_cur = limit;
  setrlimit(RLIMIT_FSIZE, &tight);
  std::string report = "first: " + keyOf(test.runOnce());
  setrlimit(RLIMIT_FSIZE, &previous);
  report += ", held: " + std::to_string(fs::file_size(test.partial()));
  report += ", second: " + keyOf(test.runOnce());
  return report;
}

// The child writes its report to standard error and exits with 0. With a 1 MiB limit on a 3 MiB
// package, the expected report is EFBIG, 1048576 bytes held, then success.
TEST_F(PackageDownloadTest, AFailedWriteEndsTheStartAndKeepsTheBytesBeforeIt) {
  // The threadsafe style runs the death test in a newly started process, which suits a test whose
  // server runs on threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  use(patterned(3 << 20));
  serveRanges();
  EXPECT_EXIT(
      {
        std::cerr << downloadPastAFileSizeLimit(*this, 1 << 20) << std::endl;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "first: system error " + std::to_string(EFBIG) + ", held: " + std::to_string(1 << 20) +
          ", second: success");
}

// Every start here completes inside start() itself. The last check shows that none of these starts
// sent a request to the server.
TEST_F(PackageDownloadTest, FinishesWithoutNetworkOrRefusesBeforeIt) {
  use(patterned(500));
  serveRanges();
  // Fails the test when the completion has not come by the time start() returns.
  auto startNow = [&] {
    std::optional<DownloadResult> result;
    download_->start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
    EXPECT_TRUE(result.has_value()) << "expected to finish inside start";
    return result.value_or(DownloadResult(std::exception_ptr()));
  };

  // A cached package is delivered as it is, even when its content is wrong.
  testing::writeText(download_->packageFile(), "wrong");
  EXPECT_EQ(keyOf(startNow()), "success");
  // symlink_status, so even a dangling link in the partial file's place counts as existing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(download_->partialFile())));

  // A complete partial file becomes the package.
  download_->discard();
  hold(body_);
  EXPECT_EQ(keyOf(startNow()), "success");
  EXPECT_TRUE(contentOf(download_->packageFile()) == body_);

  // A symbolic link in place of the partial file, or above it.
  download_->discard();
  // The link's target is outside the cache names; it must keep its content, showing the download
  // did not write through the link.
  testing::writeText(cache_ / "elsewhere", "x");
  fs::create_symlink(cache_ / "elsewhere", download_->partialFile());
  EXPECT_EQ(keyOf(startNow()), "invalidPath");
  EXPECT_EQ(contentOf(cache_ / "elsewhere"), "x");
  fs::remove(download_->partialFile());
  fs::create_directory(cache_ / "real");
  fs::create_directory_symlink(cache_ / "real", cache_ / "linked");
  // The cache folder is itself reached through a directory symbolic link.
  PackageDownload linked(configurationFor(body_), cache_ / "linked",
                         [this] { return server_.sessionConfiguration(); });
  std::optional<DownloadResult> linkedResult;
  linked.start(nullptr, [&](DownloadResult outcome) { linkedResult = std::move(outcome); });
  ASSERT_TRUE(linkedResult);
  EXPECT_EQ(keyOf(*linkedResult), "invalidPath");

  // No cache folder to create the partial file in.
  PackageDownload missing(configurationFor(body_), cache_ / "missing",
                          [this] { return server_.sessionConfiguration(); });
  std::optional<DownloadResult> missingResult;
  missing.start(nullptr, [&](DownloadResult outcome) { missingResult = std::move(outcome); });
  ASSERT_TRUE(missingResult);
  EXPECT_EQ(keyOf(*missingResult), "diskPermission");

  // A configuration that breaks a rule.
  InstallConfiguration good = configurationFor(body_);
  // Identical to a good configuration except for a URL on another host, with an empty token.
  PackageDownload broken(
      InstallConfiguration(1, "production", "stable", "arm64", "ze.rerazirer", "Kiv Office",
                           "1.4.2", 317, good.gitSha(), good.teamId(), "https://evil.example/x.dmg",
                           good.sizeBytes(), good.sha256(), ""),
      cache_.path());
  std::optional<DownloadResult> brokenResult;
  broken.start(nullptr, [&](DownloadResult outcome) { brokenResult = std::move(outcome); });
  ASSERT_TRUE(brokenResult);
  EXPECT_EQ(keyOf(*brokenResult), "invalidPackage");
  EXPECT_TRUE(server_.requests().empty());
}

// A cache on a nearly full disk: the start is refused before any request when what remains to
// fetch does not fit, with both sizes in the text; what is already held counts as fetched.
TEST_F(PackageDownloadTest, TooLittleSpaceForWhatRemainsIsRefusedBeforeTheRequest) {
  testing::SmallFileSystem disk(cache_ / "disk", 2 << 20);
  // The test is skipped when the small file system cannot be mounted here.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const std::string body = patterned(1536 << 10);
  body_ = body;
  serveRanges();
  PackageDownload download(configurationFor(body), disk.path(),
                           [this] { return server_.sessionConfiguration(); });
  auto runDownload = [&] {
    std::optional<DownloadResult> result;
    download.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
    EXPECT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
    return result.value_or(DownloadResult(std::exception_ptr()));
  };
  testing::writeText(disk.path() / "ballast", std::string(1 << 20, 'b'));
  const uint64_t free = platform::fileSystemSpace(disk.path()).available;
  ASSERT_LT(free, body.size());

  // The text names the whole package size, since nothing is held, and the space left free.
  EXPECT_EQ(keyOf(runDownload()),
            "failure: " + L("diskSpace", {formattedSize(body.size()), formattedSize(free)}));
  EXPECT_TRUE(server_.requests().empty());
  // The refused start still leaves an empty partial file behind.
  EXPECT_EQ(fs::file_size(download.partialFile()), 0u);

  // With most of the package held, the rest fits although the whole would not.
  fs::remove(disk.path() / "ballast");
  testing::writeText(download.partialFile(), body.substr(0, 1280 << 10));
  testing::writeText(disk.path() / "ballast", std::string(384 << 10, 'b'));
  ASSERT_LT(platform::fileSystemSpace(disk.path()).available, body.size());
  EXPECT_EQ(keyOf(runDownload()), "success");
  ASSERT_EQ(server_.requests().size(), 1u);
  // 1280 << 10 = 1310720, the number of bytes held.
  EXPECT_EQ(server_.requests()[0].headerField("Range"),
            "bytes=" + std::to_string(1280 << 10) + "-");
  EXPECT_TRUE(contentOf(download.packageFile()) == body);
}

// A disk that fills up during the transfer (something else wrote to it meanwhile): the start
// ends with the full-disk text, naming what is still to be stored and what is free, never with
// the partial file's cache name; the bytes written stay for a later start.
TEST_F(PackageDownloadTest, ADiskThatFillsUpDuringTheTransferIsSaidAsSuch) {
  // The response stalls after 256 KiB; while it waits, ballast fills the disk, and once released
  // the next writes fail.
  testing::SmallFileSystem disk(cache_ / "disk", 2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  body_ = patterned(1536 << 10);
  server_.respond([this](const RecordedRequest& request) {
    auto response = HttpsTestServer::servingRanges(body_, request);
    response.stallAfter = 256 << 10;
    return response;
  });
  PackageDownload download(configurationFor(body_), disk.path(),
                           [this] { return server_.sessionConfiguration(); });
  std::optional<DownloadResult> result;
  download.start(nullptr, [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] {
    std::error_code ignored;
    // The error_code overload returns the error value instead of throwing while the partial file
    // does not exist yet.
    return fs::file_size(download.partialFile(), ignored) == (256u << 10);
  }));
  {
    // The rest of the disk goes to another program's file.
    std::ofstream ballast(disk.path() / "ballast", std::ios::binary);
    const std::string block(64 << 10, 'b');
    // Blocks of 64 KiB are written until the stream fails, so the disk is left full.
    while (ballast.write(block.data(), block.size())) {
    }
  }
  server_.release();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  const uint64_t held = fs::file_size(download.partialFile());
  const uint64_t free = platform::fileSystemSpace(disk.path()).available;
  EXPECT_GE(held, 256u << 10) << "what was written before stays";
  // The first size is what is still to store: 1536 KiB minus the bytes held.
  EXPECT_EQ(keyOf(*result), "failure: " + L("diskSpace", {formattedSize(body_.size() - held),
                                                          formattedSize(free)}));
  EXPECT_EQ(contentOf(download.partialFile()), body_.substr(0, held));
}

// A package file written by someone else during the transfer is left untouched: the finished
// download fails with EEXIST and keeps its bytes in the partial file.
TEST_F(PackageDownloadTest, FinishedFileNeverReplacesAPackageThatAppearedMeanwhile) {
  use(patterned(1000));
  server_.respond([this](const RecordedRequest&) {
    return ScriptedResponse{.body = body_, .stallAfter = 100};
  });
  std::optional<DownloadResult> result;
  download_->start(
      [&](double) {
        // Written only once, at the first report.
        if (!fs::exists(download_->packageFile()))
          testing::writeText(download_->packageFile(), "another");
        server_.release();
      },
      [&](DownloadResult outcome) { result = std::move(outcome); });
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return result.has_value(); }));
  EXPECT_EQ(keyOf(*result), "system error " + std::to_string(EEXIST));
  EXPECT_EQ(contentOf(download_->packageFile()), "another");
  EXPECT_TRUE(contentOf(download_->partialFile()) == body_);
}

// The build the tests run keeps its checks: a call off the queue a header promises stops the
// process instead of racing.
TEST(PackageDownloadContractTest, AStartOffTheMainQueueIsCaught) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::TemporaryDirectory cache;
  EXPECT_DEATH(
      {
        PackageDownload download(testing::productionConfiguration(), cache.path());
        std::thread([&] { download.start(nullptr, nullptr); }).join();
      },
      "isCurrent");
}

}  // namespace
}  // namespace kiv
