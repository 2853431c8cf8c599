/*
 * Drives InstallerTelemetry against an HTTPS test server and inspects the spool it writes: pending
 * events as <event_id>.json and delivered ones as <event_id>.sent markers. The fixture gives each
 * test a temporary home, an Attribution folder beneath it and a server whose session configuration
 * every delivery uses. Tests script the server's answer, record events, wait for idleness and then
 * compare the recorded requests with the files on disk. Together they cover receipt checks, the
 * pending limit, leftover temporaries, an unusable identity, symbolic links and teardown.
 */
#include "telemetry/installer_telemetry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "build_settings.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "telemetry/event_spool.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Json;
using testing::HttpsTestServer;
using testing::RecordedRequest;
using testing::ScriptedResponse;

// Only the environment varies between callers; events built from this configuration are expected
// to carry arm64, 26.4.1 and build 4021.
InstallConfiguration configurationFor(const std::string& environment) {
  return InstallConfiguration(
      1, environment, "stable", "arm64", "ze.rerazirer", "Kiv Office", "26.4.1", 4021,
      std::string(40, 'a'), "ABCDE12345",
      std::string("https://") + build_settings::kDownloadHostProduction + "/kiv-office.dmg", 1024,
      std::string(64, 'a'), "");
}

// Each posted body is the event JSON itself, so its event_id also names that event's spool file.
std::string eventIdOf(const RecordedRequest& request) {
  return Json::parse(request.body).at("event_id").get<std::string>();
}

ScriptedResponse answer(int status, std::string body, net::HttpHeaderFields fields = {}) {
  ScriptedResponse response;
  response.status = status;
  response.headerFields = std::move(fields);
  response.body = std::move(body);
  return response;
}

ScriptedResponse answer(int status, const Json& body) {
  // Serialized compactly, the same form the posted event bodies are checked to have.
  return answer(status, platform::serializeCompact(body));
}

// The durable receipt for the event in the request.
ScriptedResponse receiptFor(const RecordedRequest& request) {
  // A 202 status with the request's own event_id, accepted true and receipt "durably_received" is
  // the answer shape the receipt test treats as delivered.
  return answer(
      202, {{"event_id", eventIdOf(request)}, {"accepted", true}, {"receipt", "durably_received"}});
}

// A receipt padded with an ignored key to exactly the given size.
ScriptedResponse receiptOfSize(const RecordedRequest& request, size_t size) {
  ScriptedResponse response = receiptFor(request);
  // Drops the closing brace and opens a pad string. For size 2048, the run of x is 2048 minus the
  // prefix length minus 2, where the 2 covers the closing quote and brace, so the whole body is
  // exactly 2048 bytes.
  std::string prefix = response.body.substr(0, response.body.size() - 1) + R"(,"pad":")";
  response.body = prefix + std::string(size - prefix.size() - 2, 'x') + "\"}";
  return response;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  // Returns an empty list for a missing folder, and sorts the names so comparisons do not depend
  // on directory order.
  std::vector<std::string> names;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class InstallerTelemetryTest : public ::testing::Test {
 protected:
  std::unique_ptr<InstallerTelemetry> telemetry(const std::string& environment = "production",
                                                const fs::path& folder = {}) {
    // An empty folder argument selects the fixture's Attribution directory; the session callback
    // points every delivery at the test server.
    return std::make_unique<InstallerTelemetry>(configurationFor(environment),
                                                folder.empty() ? directory : folder,
                                                [this] { return server.sessionConfiguration(); });
  }

  // Records the events and waits until they are stored and their deliveries have completed.
  void recordAndWait(InstallerTelemetry& telemetry, std::initializer_list<const char*> names) {
    for (const char* name : names) telemetry.record(name);
    // waitUntilIdle covers both storing and delivering; ASSERT_TRUE returns only from this helper,
    // so the test goes on after a timeout.
    ASSERT_TRUE(telemetry.waitUntilIdle(10s));
  }

  testing::TemporaryDirectory home;
  // The same path the default constructor derives from HOME, as the last test checks.
  fs::path directory = home / "Library/Application Support/Kiv Office/Attribution";
  fs::path events = directory / "events";
  // The server keeps every request for the fixture's lifetime, so per-case loops compare against
  // the count taken before each case.
  HttpsTestServer server{home.path()};
};

TEST_F(InstallerTelemetryTest, StoresTheEventAndPostsExactlyItsBytes) {
  // A 500 answer is no receipt, so the event stays pending and its file can be compared with the
  // posted body.
  server.respond([](const RecordedRequest&) { return answer(500, Json::object()); });
  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_install_started"});

  ASSERT_EQ(server.requests().size(), 1u);
  RecordedRequest request = server.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/v2/telemetry/events");
  EXPECT_EQ(request.headerField("Content-Type"), "application/json");
  EXPECT_EQ(request.headerField("Host"), build_settings::kTelemetryHostProduction);

  std::string eventId = eventIdOf(request);
  fs::path file = events / (eventId + ".json");
  EXPECT_EQ(namesIn(events), std::vector<std::string>{eventId + ".json"});
  // The stored file and the posted body must be byte-for-byte identical.
  EXPECT_EQ(platform::readFile(file), request.body);
  EXPECT_EQ(testing::permissionsOf(file), 0600u);
  // The file is readable only by its owner, and the folder can be entered only by its owner.
  EXPECT_EQ(testing::permissionsOf(events), 0700u);

  Json identity = Json::parse(platform::readFile(directory / "identity.json"));
  Json event = Json::parse(request.body);
  // occurred_at is copied from the event because it changes each run; the regex below checks its
  // form instead.
  EXPECT_EQ(event, (Json{{"schema_version", 1},
                         {"product_id", "kiv-office"},
                         {"environment", "production"},
                         {"component", "installer"},
                         {"client_id", identity.at("analytics_client_id")},
                         {"event_id", eventId},
                         {"occurred_at", event.at("occurred_at")},
                         {"event_name", "kiv_install_started"},
                         {"os", "macos"},
                         {"arch", "arm64"},
                         {"version", "26.4.1"},
                         {"build_number", 4021},
                         {"collection_enabled", true},
                         {"action", "install"},
                         {"page", "installer"},
                         {"state", "started"}}));
  EXPECT_TRUE(std::regex_match(event.at("occurred_at").get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_EQ(request.body.find_first_of(" \n"), std::string::npos);
}

TEST_F(InstallerTelemetryTest, OnlyADurableReceiptMarksTheEventSent) {
  struct Case {
    const char* reason;
    std::function<ScriptedResponse(const RecordedRequest&)> answer;
    bool delivered;
  };
  // Each case uses a fresh folder and records one event. Only the first two answers may turn the
  // .json into a .sent marker; every other answer must leave the pending file exactly as posted.
  // The 2048/2049 pair marks the largest receipt body that is accepted.
  const Case cases[] = {
      {"durable receipt", receiptFor, true},
      {"receipt of 2048 bytes", [](auto& r) { return receiptOfSize(r, 2048); }, true},
      {"receipt of 2049 bytes", [](auto& r) { return receiptOfSize(r, 2049); }, false},
      {"status 200",
       [](auto& r) {
         auto response = receiptFor(r);
         response.status = 200;
         return response;
       },
       false},
      {"accepted false",
       [](auto& r) {
         return answer(
             202,
             {{"event_id", eventIdOf(r)}, {"accepted", false}, {"receipt", "durably_received"}});
       },
       false},
      {"accepted as text",
       [](auto& r) {
         return answer(
             202,
             {{"event_id", eventIdOf(r)}, {"accepted", "true"}, {"receipt", "durably_received"}});
       },
       false},
      {"another event id",
       [](auto&) {
         return answer(202, {{"event_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                             {"accepted", true},
                             {"receipt", "durably_received"}});
       },
       false},
      {"other receipt",
       [](auto& r) {
         return answer(202,
                       {{"event_id", eventIdOf(r)}, {"accepted", true}, {"receipt", "queued"}});
       },
       false},
      {"receipt missing",
       [](auto& r) {
         return answer(202, {{"event_id", eventIdOf(r)}, {"accepted", true}});
       },
       false},
      {"body not JSON", [](auto&) { return answer(202, std::string("ok")); }, false},
      {"body an array", [](auto& r) { return answer(202, "[" + receiptFor(r).body + "]"); }, false},
      {"connection dropped",
       [](auto& r) {
         auto response = receiptFor(r);
         // The server drops the connection after 10 bytes of the answer, so the full receipt never
         // arrives.
         response.dropAfter = 10;
         return response;
       },
       false},
      {"redirect to an accepting address",
       [](auto& r) {
         // The redirect target would answer with a valid receipt, yet the case expects one request
         // and a pending event, so the redirect must not be followed.
         if (r.path != "/v2/telemetry/events") return receiptFor(r);
         return answer(307, receiptFor(r).body,
                       {{"Location", std::string("https://") +
                                         build_settings::kTelemetryHostProduction + "/accepting"}});
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    testing::TemporaryDirectory folder;
    // Taken before the case runs, because requests from earlier cases stay recorded.
    size_t before = server.requests().size();
    server.respond(c.answer);
    auto subject = telemetry("production", folder.path());
    recordAndWait(*subject, {"kiv_downloader_open"});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 1);
    std::string eventId = eventIdOf(requests.back());
    if (c.delivered) {
      EXPECT_EQ(namesIn(folder / "events"), std::vector<std::string>{eventId + ".sent"});
      Json marker = Json::parse(platform::readFile(folder / "events" / (eventId + ".sent")));
      // The marker keeps only schema_version and occurred_at, not the event's contents.
      EXPECT_EQ(marker.size(), 2u);
      EXPECT_EQ(marker.at("schema_version"), 1);
      EXPECT_TRUE(std::regex_match(marker.at("occurred_at").get<std::string>(),
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    } else {
      EXPECT_EQ(namesIn(folder / "events"), std::vector<std::string>{eventId + ".json"});
      EXPECT_EQ(platform::readFile(folder / "events" / (eventId + ".json")), requests.back().body);
    }
  }
}

TEST_F(InstallerTelemetryTest, MarkerThatCannotBeWrittenStillRemovesThePendingFile) {
  // A non-empty folder where the marker goes: the atomic write cannot replace it.
  server.respond([this](const RecordedRequest& request) {
    // Writing a file inside <id>.sent makes that path a non-empty directory before the receipt is
    // returned.
    testing::writeText(events / (eventIdOf(request) + ".sent") / "occupied", "");
    return receiptFor(request);
  });
  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_download_completed"});

  ASSERT_EQ(server.requests().size(), 1u);
  std::string eventId = eventIdOf(server.requests()[0]);
  // The pending .json is gone even though no marker file could be written, so the event is not
  // left to be posted again.
  EXPECT_EQ(namesIn(events), std::vector<std::string>{eventId + ".sent"});
  EXPECT_TRUE(fs::is_directory(events / (eventId + ".sent")));
}

TEST_F(InstallerTelemetryTest, HostFollowsTheEnvironment) {
  server.respond(receiptFor);
  // Only the exact lowercase "production" selects the production host. Any other value, empty
  // included, selects staging, while the event keeps the environment string as given.
  const std::pair<const char*, const char*> cases[] = {
      {"production", build_settings::kTelemetryHostProduction},
      {"Production", build_settings::kTelemetryHostStaging},
      {"staging", build_settings::kTelemetryHostStaging},
      {"", build_settings::kTelemetryHostStaging},
  };
  for (const auto& [environment, host] : cases) {
    SCOPED_TRACE(environment);
    auto subject = telemetry(environment);
    recordAndWait(*subject, {"kiv_install_completed"});
    RecordedRequest request = server.requests().back();
    EXPECT_EQ(request.headerField("Host"), host);
    EXPECT_EQ(Json::parse(request.body).at("environment"), environment);
  }
}

TEST_F(InstallerTelemetryTest, UnknownNamesAreIgnoredWithoutTouchingAnything) {
  auto subject = telemetry();
  // Uppercase, mixed case, a truncated name, a trailing space and the empty string are all
  // rejected, and none of them creates the folder.
  recordAndWait(*subject, {"KIV_DOWNLOADER_OPEN", "Kiv_install_started", "kiv_install_start",
                           "kiv_downloader_open ", ""});
  EXPECT_FALSE(fs::exists(directory));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallerTelemetryTest, SpoolHoldsAtMost200PendingEvents) {
  server.respond(receiptFor);
  // 199 leaves room for one more pending event; at 200 the new event is refused, with no request
  // and no new file.
  for (size_t pending : {199u, 200u}) {
    SCOPED_TRACE(pending);
    testing::TemporaryDirectory folder;
    fs::path spool = folder / "events";
    for (size_t i = 0; i < pending; ++i)
      testing::writeText(spool / ("pending-" + std::to_string(i) + ".json"), "{}");
    // Entries that are not pending events do not count.
    for (const char* other : {"delivered.sent", "notes.txt", ".pending.json.tmp"})
      testing::writeText(spool / other, "{}");
    size_t before = server.requests().size();

    auto subject = telemetry("production", folder.path());
    recordAndWait(*subject, {"kiv_download_failed"});

    // The new event is stored and posted only when fewer than 200 events were already pending.
    bool stored = pending < 200;
    EXPECT_EQ(server.requests().size(), before + (stored ? 1 : 0));
    // Entries are the pending files plus the 3 others, plus one when the new event is stored: 199
    // + 3 + 1 = 203, and 200 + 3 = 203.
    EXPECT_EQ(namesIn(spool).size(), pending + 3 + (stored ? 1 : 0));
  }
}

// A burst of more events than the spool may hold pending: the deliveries' completions take their
// turns between the events being stored, so their markers keep the pending count down and no
// event is dropped.
// Deliveries complete between the stores of a burst, so more than the pending limit gets
// through; if the completions waited behind the whole burst, exactly the limit would. How many
// more depends on how fast the server answers, so the test asks for more, not for all.
TEST_F(InstallerTelemetryTest, DeliveriesCompleteDuringABurstBeyondThePendingLimit) {
  server.respond(receiptFor);
  auto subject = telemetry();
  // 50 more events than the limit, all recorded without waiting in between.
  const size_t burst = EventSpool::kMaxPending + 50;
  for (size_t i = 0; i < burst; ++i) subject->record("kiv_install_failed");
  ASSERT_TRUE(subject->waitUntilIdle(120s));
  const auto names = namesIn(events);
  const auto sent = static_cast<size_t>(std::count_if(
      names.begin(), names.end(), [](const std::string& name) { return name.ends_with(".sent"); }));
  // More markers than the limit shows that deliveries completed while the burst was still being
  // stored.
  EXPECT_GT(sent, EventSpool::kMaxPending);
  // Each recorded request produced exactly one marker.
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(InstallerTelemetryTest, FirstEventClearsTemporariesThatAKilledWriterLeftLongAgo) {
  server.respond(receiptFor);
  const std::string id = "0b4e6f52-8a4c-4d3e-9f21-6c1d2e3f4a5b";
  // Hidden temporaries named .<id>.json.<suffix> and .<id>.sent.<suffix>, backdated two minutes,
  // stand for writes a kill cut short.
  const std::vector<std::string> old = {"." + id + ".json.7c0e", "." + id + ".sent.91aa"};
  // These must survive: a temporary of the same pattern that is still recent, a hidden file of
  // another pattern even though it is backdated, and a pending event.
  const std::vector<std::string> kept = {"." + id + ".json.recent", ".notes", id + ".json"};
  for (const auto& name : old) {
    testing::writeText(events / name, "{");
    fs::last_write_time(events / name, fs::file_time_type::clock::now() - 2min);
  }
  for (const auto& name : kept) testing::writeText(events / name, "{}");
  fs::last_write_time(events / ".notes", fs::file_time_type::clock::now() - 2min);

  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_downloader_open"});
  for (const auto& name : old) EXPECT_FALSE(fs::exists(events / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(events / name)) << name;
}

TEST_F(InstallerTelemetryTest, CorruptIdentityDropsEveryEventBeforeTheSpoolExists) {
  // schema_version 2 with no client id is not a usable identity. Recording must then fail before
  // events is created, and must leave the identity file unchanged.
  testing::writeText(directory / "identity.json", R"({"schema_version":2})");
  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_downloader_open", "kiv_install_failed"});
  EXPECT_FALSE(fs::exists(events));
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(platform::readFile(directory / "identity.json"), R"({"schema_version":2})");
}

TEST_F(InstallerTelemetryTest, SpoolReachedThroughSymbolicLinkIsRefused) {
  fs::create_directories(directory);
  fs::create_directory(home / "elsewhere");
  // The events folder itself is a symbolic link to a real, empty directory.
  fs::create_directory_symlink(home / "elsewhere", events);
  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_downloader_open"});
  EXPECT_TRUE(namesIn(home / "elsewhere").empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallerTelemetryTest, EventsShareTheIdentityAndGetTheirOwnIds) {
  server.respond(receiptFor);
  auto subject = telemetry();
  recordAndWait(*subject, {"kiv_downloader_open", "kiv_download_completed", "kiv_install_started"});
  std::set<std::string> clients, ids;
  for (const auto& request : server.requests()) {
    Json event = Json::parse(request.body);
    clients.insert(event.at("client_id").get<std::string>());
    ids.insert(event.at("event_id").get<std::string>());
  }
  EXPECT_EQ(clients.size(), 1u);
  // Three events give three distinct event ids, one client id and three markers.
  EXPECT_EQ(ids.size(), 3u);
  EXPECT_EQ(namesIn(events).size(), 3u);
  for (const auto& name : namesIn(events)) EXPECT_TRUE(name.ends_with(".sent")) << name;
}

TEST_F(InstallerTelemetryTest, DestructionStoresQueuedEventsAndCancelsRunningDeliveries) {
  server.respond([](const RecordedRequest& request) {
    auto response = receiptFor(request);
    // stallAfter 0 holds the answer before any byte is sent, so the first delivery stays in
    // flight.
    response.stallAfter = 0;
    return response;
  });
  auto subject = telemetry();
  subject->record("kiv_install_completed");
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.requests().size(), 1u);
  // These five wait behind the stalled delivery; destruction must store them without posting them.
  for (int i = 0; i < 5; ++i) subject->record("kiv_install_failed");

  // Destroyed at once, on this thread: a thread started for it could let the worker start one
  // of the five deliveries first, as it may before the destructor.
  const auto started = std::chrono::steady_clock::now();
  subject.reset();
  // Destruction cancels the stalled delivery instead of waiting for its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  server.release();

  auto names = namesIn(events);
  // The stalled event plus the five queued ones, all still pending as .json files.
  EXPECT_EQ(names.size(), 6u);
  for (const auto& name : names) EXPECT_TRUE(name.ends_with(".json")) << name;
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(InstallerTelemetryTest, DefaultFolderIsInTheHomeFolder) {
  const char* saved = std::getenv("HOME");
  // An unset HOME is restored as an empty value, not removed.
  std::string previous = saved ? saved : "";
  ::setenv("HOME", home.path().c_str(), 1);
  InstallerTelemetry subject(configurationFor("production"));
  // The default folder is HOME/Library/Application Support/Kiv Office/Attribution.
  EXPECT_EQ(subject.directory(), directory);
  ::setenv("HOME", previous.c_str(), 1);
}

}  // namespace
}  // namespace kiv
