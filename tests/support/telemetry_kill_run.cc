/*
 * Runs one crash experiment: a driver process records a burst of telemetry events against an HTTPS
 * test server and gets SIGKILL once a chosen condition holds, then the spool folder is inspected,
 * its leftovers are aged, and a second driver runs on the same folder and server. A StoredWatch
 * thread counts event files renamed into the spool through inotify, apart from the driver's own
 * output, and readSpool later sorts each file into pending, delivered marker, temporary or
 * corrupt. run() keeps a fixed order: release held answers, stop the watch, read the spool, then
 * age it and start the later run.
 */
#include "tests/support/telemetry_kill_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/json.h"
#include "tests/support/child_process.h"
#include "tests/support/https_test_server.h"
#include "tests/support/temporary_directory.h"

namespace kiv::testing {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::Json;

namespace {

// Collects the event ids whose "<id>.json" was renamed into a folder, from another thread.
class StoredWatch {
 public:
  // The inotify descriptor is non-blocking, so drain() returns once the queue is empty. Only
  // IN_MOVED_TO is watched, so a file counts when it is renamed into the folder, not when it is
  // created there.
  explicit StoredWatch(const fs::path& folder) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0 || ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO) < 0)
      throw std::runtime_error("cannot watch " + folder.string());
    // The 20 ms poll timeout means stopping_ is seen within about 20 ms of stop().
    thread_ = std::thread([this] {
      while (!stopping_) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, 20) > 0) drain();
      }
    });
  }
  ~StoredWatch() {
    stop();
    ::close(fd_);
  }
  StoredWatch(const StoredWatch&) = delete;
  StoredWatch& operator=(const StoredWatch&) = delete;

  // May lag the folder by up to one poll interval; run() reads it while the driver is still
  // writing.
  int count() const { return count_; }

  // Joins the thread and takes what the kernel still holds; throws when events were missed.
  std::set<std::string> stop() {
    // The joinable check makes a second call, such as the destructor's after run() already
    // stopped, skip the join and drain and return the same set.
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
      // Drained once more after the join to take renames queued between the thread's last poll and
      // the stop.
      drain();
    }
    // An overflow means the kernel dropped events, so the set would undercount what was stored.
    if (overflowed_) throw std::runtime_error("the spool watch overflowed");
    std::lock_guard lock(mutex_);
    return stored_;
  }

 private:
  void drain() {
    // The alignment makes the cast of each record start valid; 64 KiB takes many events in one
    // read.
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
      ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) return;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Each record is a header plus len bytes of padded name; the offset moves on first so
        // every continue below goes to the next record.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) overflowed_ = true;
        // Events without a name, such as the overflow event, have len 0.
        if (event->len == 0) continue;
        std::string name = event->name;
        if (name.starts_with(".") || !name.ends_with(".json")) continue;
        std::lock_guard lock(mutex_);
        // insert reports false for an id already seen, so count_ counts distinct ids; "abc.json"
        // gives "abc" by dropping its last five characters.
        if (stored_.insert(name.substr(0, name.size() - 5)).second) ++count_;
      }
    }
  }

  int fd_;
  std::atomic<bool> stopping_ = false;
  std::atomic<bool> overflowed_ = false;
  std::atomic<int> count_ = 0;
  std::mutex mutex_;
  std::set<std::string> stored_;
  std::thread thread_;
};

// What the telemetry folder holds.
struct Spool {
  // Ids are file stems, the same form StoredWatch collects, so the sets compare directly.
  std::set<std::string> pending;
  std::set<std::string> delivered;
  int corrupt = 0;
  int temporaries = 0;        // in the spool
  int folderTemporaries = 0;  // beside the identity
  bool lock = false;
};

// A ".json" file counts as pending only if it is an object of 16 or 17 members whose event_id
// equals the stem; a ".sent" file must be an object of exactly two members, schema_version 1 and a
// string occurred_at. Anything else counts corrupt, including a missing key, since at() throws:
// "x.json" holding event_id "y" is corrupt.
Spool readSpool(const fs::path& folder) {
  Spool spool;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Dot-prefixed names in the top folder are temporaries beside the identity; the lock is noted
    // separately.
    if (name.starts_with(".")) ++spool.folderTemporaries;
    if (name == "identity.lock") spool.lock = true;
  }
  for (const auto& entry : fs::directory_iterator(folder / "events")) {
    const std::string name = entry.path().filename().string();
    const std::string stem = entry.path().stem().string();
    if (name.starts_with(".")) {
      ++spool.temporaries;
      continue;
    }
    try {
      Json content = Json::parse(platform::readFile(entry.path()));
      if (name.ends_with(".json") && content.is_object() &&
          (content.size() == 16 || content.size() == 17) && content.at("event_id") == stem) {
        spool.pending.insert(stem);
      } else if (name.ends_with(".sent") && content.is_object() && content.size() == 2 &&
                 content.at("schema_version") == 1 && content.at("occurred_at").is_string()) {
        spool.delivered.insert(stem);
      } else {
        ++spool.corrupt;
      }
    } catch (const std::exception&) {
      ++spool.corrupt;
    }
  }
  return spool;
}

// Ids the watch saw stored that are now neither pending nor marked delivered.
int missingFrom(const std::set<std::string>& stored, const Spool& spool) {
  int missing = 0;
  for (const auto& id : stored)
    if (!spool.pending.contains(id) && !spool.delivered.contains(id)) ++missing;
  return missing;
}

// One entry per request, in server order and with duplicates kept, so sentTwice can count repeats
// and later indexes line up with requests.
std::vector<std::string> receivedIds(const HttpsTestServer& server) {
  std::vector<std::string> ids;
  for (const auto& request : server.requests()) {
    try {
      ids.push_back(Json::parse(request.body).at("event_id").get<std::string>());
    } catch (const std::exception&) {
      // A placeholder keeps the list aligned with the requests.
      ids.push_back("unreadable request");
    }
  }
  return ids;
}

// What the killed run left is two minutes old, as at the next launch of the installer.
void ageLeftovers(const fs::path& folder) {
  // Only dot-temporaries and the lock are backdated; event files keep their times.
  const auto past = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const fs::path& place : {folder, folder / "events"})
    for (const auto& entry : fs::directory_iterator(place)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with(".") || name == "identity.lock") fs::last_write_time(entry.path(), past);
    }
}

// The largest N of the "recorded N" lines until the end of the output.
int lastRecorded(ChildProcess& child, int sofar) {
  // Reads until the first empty line; starting from sofar keeps the count seen during the kill
  // loop when no higher one follows. "recorded 37" gives 37.
  for (std::string line = child.readLine(5s); !line.empty(); line = child.readLine(5s))
    if (line.starts_with("recorded ")) sofar = std::max(sofar, std::stoi(line.substr(9)));
  return sofar;
}

}  // namespace

KillOutcome TelemetryKillRun::run(const KillPoint& point) const {
  TemporaryDirectory home;
  const fs::path folder = home / "Attribution";
  // owner_all replaces the permissions, leaving the folders at 0700.
  fs::create_directories(folder / "events");
  fs::permissions(folder, fs::perms::owner_all);
  fs::permissions(folder / "events", fs::perms::owner_all);
  fs::create_directories(home / "server");

  // Declared before the server, which calls the handler on its own threads until it ends.
  std::atomic<int> requests = 0;
  // With holdFrom -1 this starts false, so the condition below never holds an answer.
  std::atomic<bool> holding = point.holdFrom >= 0;
  HttpsTestServer server(home / "server");
  server.respond([&](const RecordedRequest& request) {
    if (point.answerDelay.count()) std::this_thread::sleep_for(point.answerDelay);
    ScriptedResponse response = HttpsTestServer::durableReceipt(request);
    // The post-increment numbers requests from 0: with holdFrom 3, requests 0 to 2 are answered
    // and 3 onward stall after their head while holding is true. The same counter feeds
    // KillWatch::received.
    if (requests++ >= point.holdFrom && holding) response.stallAfter = 0;
    return response;
  });
  // The third slot is the event count, set for each run below; the connect-to routes follow.
  std::vector<std::string> arguments = {folder.string(), server.caFile().string(), ""};
  for (const auto& route : server.sessionConfiguration().connectTo) arguments.push_back(route);

  KillOutcome outcome;
  // Started before the driver so no rename is missed.
  StoredWatch watch(folder / "events");
  {
    arguments[2] = std::to_string(kBurst);
    ChildProcess driver(driver_, arguments);
    const auto deadline = Clock::now() + 60s;
    int returned = 0;
    bool reached = false;
    int lastStored = 0;
    auto lastChange = Clock::now();
    // The loop ends when the condition holds, when the driver exits by itself, or after 60 s.
    while (!reached && !driver.hasExited() && Clock::now() < deadline) {
      switch (point.watch) {
        case KillWatch::returned: {
          // Blocks up to 10 s per line, which is why this case skips the short sleep below.
          std::string line = driver.readLine(10s);
          if (line.starts_with("recorded ")) returned = std::stoi(line.substr(9));
          reached = returned >= point.count;
          break;
        }
        case KillWatch::stored:
          reached = watch.count() >= point.count;
          break;
        case KillWatch::received:
          reached = requests >= point.count;
          break;
        case KillWatch::settled:
          if (watch.count() != lastStored) {
            lastStored = watch.count();
            lastChange = Clock::now();
          }
          // With count 500: reached once at least 500 files are stored and none was added for over
          // 150 ms.
          reached = lastStored >= point.count && Clock::now() - lastChange > 150ms;
          break;
        // Only the driver's exit or the deadline ends the loop; a driver still running at 60 s is
        // then killed.
        case KillWatch::none:
          break;
      }
      if (!reached && point.watch != KillWatch::returned) std::this_thread::sleep_for(200us);
    }
    if (!driver.hasExited()) ::kill(driver.pid(), SIGKILL);  // never a reaped, reusable pid
    if (!driver.waitForExit(10s)) throw std::runtime_error("the driver did not end");
    // -1 is taken as killed; tableRow marks the other rows "(ended first)".
    outcome.killed = driver.exitStatus() == -1;
    // Reads the driver's remaining output for a higher count than the loop saw.
    outcome.returned = lastRecorded(driver, returned);
  }
  // Cleared before the release so requests arriving afterwards are answered, not held again.
  holding = false;
  server.release();
  // Stopped after the driver is gone, so the set is final; throws if events were dropped.
  const std::set<std::string> stored = watch.stop();
  outcome.stored = static_cast<int>(stored.size());

  const Spool after = readSpool(folder);
  outcome.pending = static_cast<int>(after.pending.size());
  outcome.delivered = static_cast<int>(after.delivered.size());
  outcome.corrupt = after.corrupt;
  outcome.leftBehind = after.temporaries + after.folderTemporaries;
  outcome.lockLeft = after.lock;
  outcome.lost = missingFrom(stored, after);
  const std::vector<std::string> received = receivedIds(server);
  // The set counts an id received twice once.
  for (const auto& id : std::set(received.begin(), received.end()))
    if (after.pending.contains(id)) ++outcome.receivedPending;

  // Aged only after the spool was read, so the first snapshot shows the leftovers as the kill left
  // them.
  ageLeftovers(folder);
  {
    arguments[2] = std::to_string(kLaterEvents);
    ChildProcess later(driver_, arguments);
    if (!later.waitForExit(60s)) throw std::runtime_error("the new recorder did not end");
    outcome.laterRecorded = lastRecorded(later, 0);
  }
  const Spool last = readSpool(folder);
  const std::vector<std::string> all = receivedIds(server);
  // Only requests recorded after the first snapshot are checked against the new markers.
  for (size_t i = received.size(); i < all.size(); ++i)
    if (last.delivered.contains(all[i])) ++outcome.laterDelivered;
  outcome.spoolLeftBehindAfter = last.temporaries;
  outcome.lostAfter = missingFrom(stored, last);
  std::map<std::string, int> times;
  // The count goes up when an id reaches two, so an id sent three times counts once.
  for (const auto& id : all)
    if (++times[id] == 2) ++outcome.sentTwice;
  return outcome;
}

std::string tableHead() {
  return "| Case | Returned | Stored | Delivered | Pending | Received, still pending | Lost | "
         "Sent twice | Corrupt | Left behind | Lock left | Later events delivered |\n"
         "|---|---|---|---|---|---|---|---|---|---|---|---|";
}

// lockLeft shows as yes or no, and the last column as delivered of recorded, such as "9 of 10".
std::string tableRow(const KillPoint& point, const KillOutcome& outcome) {
  auto cell = [](auto value) { return " " + std::to_string(value) + " |"; };
  return "| " + point.name + (outcome.killed ? "" : " (ended first)") + " |" +
         cell(outcome.returned) + cell(outcome.stored) + cell(outcome.delivered) +
         cell(outcome.pending) + cell(outcome.receivedPending) + cell(outcome.lost) +
         cell(outcome.sentTwice) + cell(outcome.corrupt) + cell(outcome.leftBehind) +
         (outcome.lockLeft ? " yes |" : " no |") + " " + std::to_string(outcome.laterDelivered) +
         " of " + std::to_string(outcome.laterRecorded) + " |";
}

}  // namespace kiv::testing
