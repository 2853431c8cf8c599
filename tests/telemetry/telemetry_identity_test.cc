/*
 * Exercises TelemetryIdentity::load, which creates or reads "identity.json" in a given folder
 * while holding a transient "identity.lock". The tests check the modes of created folders and
 * files, byte-for-byte reuse of an existing identity, and the exact shape an accepted file must
 * have. They also check that anything other than a regular file is refused, and which leftover
 * lock files may be taken over. Two helpers build the inputs and classify the failures:
 * identityWith assembles a schema-1 document around a client id, and kindOfFailure reports the
 * kind of IdentityError that load throws. Most cases also check that the identity file on disk is
 * left untouched and that no lock remains.
 */
#include "telemetry/telemetry_identity.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "platform/files/files.h"
#include "platform/text/json.h"
#include "telemetry/identity_error.h"
#include "tests/support/temporary_directory.h"
#include "tests/support/unprivileged_user.h"

namespace kiv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Json;
using testing::permissionsOf;
using testing::TemporaryDirectory;
using testing::writeText;

// A client id that load accepts as written. The acceptance cases change single characters of it to
// hit the version and variant checks.
constexpr const char* kClientId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The extra text is appended just before the closing brace, so a non-empty extra must start with a
// comma for the result to stay valid JSON. With "" the result is the minimal two-key identity;
// with ",\"other\":1" it gains a third key.
std::string identityWith(const std::string& extra, const std::string& clientId = kClientId) {
  return R"({"schema_version":1,"analytics_client_id":")" + clientId + "\"" + extra + "}";
}

// Only an IdentityError is caught, so any other exception propagates and fails the test. If load
// succeeds, ADD_FAILURE has already failed the test, so the returned kind cannot turn a wrong
// success into a pass.
IdentityError::Kind kindOfFailure(const fs::path& directory) {
  try {
    TelemetryIdentity::load(directory);
  } catch (const IdentityError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "load succeeded";
  return IdentityError::Kind::fileReadCorruptFile;
}

// The nested path does not exist beforehand, so load must create the missing folders. Both the
// target and its parent end up owner-only (0700), and the file ends up 0600.
TEST(TelemetryIdentityTest, CreatesPrivateIdentityOnceAndReusesIt) {
  TemporaryDirectory home;
  fs::path directory = home / "Library/Application Support/Kiv Office/Attribution";

  Json first = TelemetryIdentity::load(directory);

  EXPECT_EQ(permissionsOf(directory), 0700u);
  EXPECT_EQ(permissionsOf(directory.parent_path()), 0700u);
  EXPECT_EQ(permissionsOf(directory / "identity.json"), 0600u);
  // The lock exists only while load runs. A lock left behind would make the next call refuse, as
  // the stale-lock tests show.
  EXPECT_FALSE(fs::exists(directory / "identity.lock"));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first.at("schema_version"), 1);
  EXPECT_TRUE(TelemetryIdentity::isClientId(first.at("analytics_client_id").get<std::string>()));
  std::string onDisk = platform::readFile(directory / "identity.json");
  EXPECT_EQ(Json::parse(onDisk), first);
  // The file is written compactly, with no spaces or newlines, and it parses to exactly the
  // returned JSON.
  EXPECT_EQ(onDisk.find_first_of(" \n"), std::string::npos) << onDisk;

  // A second load returns the same identity without rewriting the file, while a separate folder
  // gets a freshly generated client id.
  EXPECT_EQ(TelemetryIdentity::load(directory), first);
  EXPECT_EQ(platform::readFile(directory / "identity.json"), onDisk);
  EXPECT_NE(TelemetryIdentity::load(home / "other").at("analytics_client_id"),
            first.at("analytics_client_id"));
}

// load creates the folder only when it is missing. An existing folder keeps its 0750 mode instead
// of being tightened to 0700.
TEST(TelemetryIdentityTest, ExistingDirectoryKeepsItsPermissions) {
  TemporaryDirectory home;
  fs::create_directory(home / "t");
  fs::permissions(home / "t", fs::perms(0750));
  TelemetryIdentity::load(home / "t");
  EXPECT_EQ(permissionsOf(home / "t"), 0750u);
}

// Keys beyond the required two, here attribution_cid, are returned as they are, and the file's
// bytes are left unchanged.
TEST(TelemetryIdentityTest, ValidFileIsReturnedWithEveryKey) {
  TemporaryDirectory home;
  std::string text = identityWith(R"(,"attribution_cid":"1234567890.0987654321")");
  writeText(home / "identity.json", text);
  Json identity = TelemetryIdentity::load(home.path());
  EXPECT_EQ(identity, Json::parse(text));
  EXPECT_EQ(platform::readFile(home / "identity.json"), text);
}

// Fifty fresh folders each get a generated id, and isClientId must accept every one of them.
TEST(TelemetryIdentityTest, GeneratedClientIdsAreRandomVersion4) {
  for (int i = 0; i < 50; ++i) {
    TemporaryDirectory home;
    auto id = TelemetryIdentity::load(home.path()).at("analytics_client_id").get<std::string>();
    ASSERT_TRUE(TelemetryIdentity::isClientId(id)) << id;
  }
}

TEST(TelemetryIdentityTest, AcceptanceOfIdentityFiles) {
  // The padding is inserted before the closing brace so the document stays valid JSON; the insert
  // count, 4096 minus the current size, makes it exactly 4096 bytes.
  std::string padded = identityWith("");
  padded.insert(padded.size() - 1, 4096 - padded.size(), ' ');
  struct Case {
    const char* reason;
    std::string content;
    bool accepted;
  };
  // The cases fix the size limit at 4096 bytes and the attribution_cid limit at 36 characters: 30
  // digits, a dot and 5 digits pass, while 31 digits fail. They also require schema_version to be
  // the number 1, a lowercase client id with the right version and variant and no suffix, no
  // unknown keys, and attribution_cid written as digits, one dot, digits.
  const Case cases[] = {
      {"exactly 4096 bytes", padded, true},
      {"4097 bytes", padded + " ", false},
      {"attribution of 36 characters",
       identityWith(R"(,"attribution_cid":")" + std::string(30, '1') + "." + std::string(5, '2') +
                    "\""),
       true},
      {"attribution of 37 characters",
       identityWith(R"(,"attribution_cid":")" + std::string(31, '1') + "." + std::string(5, '2') +
                    "\""),
       false},
      {"schema version 2",
       R"({"schema_version":2,"analytics_client_id":")" + std::string(kClientId) + "\"}", false},
      {"schema version as text",
       R"({"schema_version":"1","analytics_client_id":")" + std::string(kClientId) + "\"}", false},
      {"client id missing", R"({"schema_version":1})", false},
      {"client id upper case", identityWith("", "0F8FAD5B-D9CB-469F-A165-70867728950E"), false},
      {"version nibble 1", identityWith("", "0f8fad5b-d9cb-169f-a165-70867728950e"), false},
      {"variant nibble c", identityWith("", "0f8fad5b-d9cb-469f-c165-70867728950e"), false},
      {"client id with suffix", identityWith("", std::string(kClientId) + "0"), false},
      {"client id as number", R"({"schema_version":1,"analytics_client_id":7})", false},
      {"extra key", identityWith(R"(,"other":1)"), false},
      {"attribution as number", identityWith(R"(,"attribution_cid":12.34)"), false},
      {"attribution ends with dot", identityWith(R"(,"attribution_cid":"12.")"), false},
      {"attribution begins with dot", identityWith(R"(,"attribution_cid":".12")"), false},
      {"attribution with two dots", identityWith(R"(,"attribution_cid":"1.2.3")"), false},
      {"attribution with letters", identityWith(R"(,"attribution_cid":"1a.2")"), false},
      {"attribution null", identityWith(R"(,"attribution_cid":null)"), false},
      {"top-level array", "[" + identityWith("") + "]", false},
      {"top-level string", "\"x\"", false},
  };
  // Each case gets its own folder. Whether the file is accepted or refused, it must stay
  // byte-identical and no lock may remain, so a refusal never repairs or replaces a damaged
  // identity.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    TemporaryDirectory home;
    writeText(home / "identity.json", c.content);
    if (c.accepted) {
      EXPECT_EQ(TelemetryIdentity::load(home.path()), Json::parse(c.content));
    } else {
      EXPECT_EQ(kindOfFailure(home.path()), IdentityError::Kind::fileReadCorruptFile);
    }
    EXPECT_EQ(platform::readFile(home / "identity.json"), c.content);
    EXPECT_FALSE(fs::exists(home / "identity.lock"));
  }
}

// A directory named identity.json and a symlink to a valid identity are both refused as corrupt.
// The symlink is neither followed nor removed.
TEST(TelemetryIdentityTest, IdentityThatIsNoRegularFileIsCorrupt) {
  TemporaryDirectory home;
  fs::create_directories(home / "a/identity.json");
  EXPECT_EQ(kindOfFailure(home / "a"), IdentityError::Kind::fileReadCorruptFile);

  writeText(home / "valid.json", identityWith(""));
  fs::create_directory(home / "b");
  fs::create_symlink(home / "valid.json", home / "b/identity.json");
  EXPECT_EQ(kindOfFailure(home / "b"), IdentityError::Kind::fileReadCorruptFile);
  EXPECT_TRUE(fs::is_symlink(home / "b/identity.json"));
  EXPECT_FALSE(fs::exists(home / "b/identity.lock"));
}

// Swaps "identity.json" with a FIFO or a large sparse file again and again while the identity
// is loaded: whatever the check saw, the read must never block or take in the large file.
TEST(TelemetryIdentityTest, ItemSwappedInDuringTheCheckIsNeverReadBeyondTheLimit) {
  // Both intruders defeat a check-then-read. Opening a FIFO blocks until a writer appears, and the
  // sparse file is far beyond the 4096-byte limit.
  for (const char* intruder : {"fifo", "large"}) {
    SCOPED_TRACE(intruder);
    TemporaryDirectory home;
    fs::path identity = home / "identity.json", other = home / "other";
    writeText(identity, identityWith(""));
    if (std::string(intruder) == "fifo") {
      ASSERT_EQ(::mkfifo(other.c_str(), 0600), 0);
    } else {
      { std::ofstream(other).close(); }
      // 64 << 20 is 64 MiB. resize_file extends the empty file without writing any data.
      fs::resize_file(other, 64 << 20);
    }
    std::atomic<bool> stop = false;
    // RENAME_EXCHANGE swaps the two names atomically, so "identity.json" always names either the
    // valid file or the intruder and is never missing. The swap's result is not checked.
    std::thread swapper([&] {
      while (!stop)
        ::renameat2(AT_FDCWD, identity.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
    });
    int loaded = 0, refused = 0, otherFailures = 0;
    // Loads repeatedly for up to one second on its own thread, counting successes and
    // IdentityError refusals. The only refusal kind allowed is fileReadCorruptFile; any other
    // exception counts in otherFailures.
    auto loads = std::async(std::launch::async, [&] {
      auto deadline = std::chrono::steady_clock::now() + 1s;
      while (!stop && std::chrono::steady_clock::now() < deadline) {
        try {
          TelemetryIdentity::load(home.path());
          ++loaded;
        } catch (const IdentityError& error) {
          EXPECT_EQ(error.kind(), IdentityError::Kind::fileReadCorruptFile);
          ++refused;
        } catch (...) {
          ++otherFailures;
        }
      }
    });
    // A loader still running after ten seconds is taken to be stuck, such as waiting in an open of
    // the FIFO.
    if (loads.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "loading the identity blocked";
      stop = true;
      // Frees a reader stuck on the FIFO under either name, so the test ends either way.
      for (const fs::path& name : {identity, other}) {
        // Opening a FIFO with O_RDWR does not block on Linux and counts as a writer, which
        // releases a reader waiting in open. Closing it at once then gives that reader
        // end-of-file.
        int fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
    // get rethrows anything escaping the loader thread. stop is set only afterwards, so the
    // swapper keeps exchanging names for the whole loading run.
    loads.get();
    stop = true;
    swapper.join();
    EXPECT_EQ(otherFailures, 0);
    // At least one load must have finished, either way, which shows the loop actually ran.
    EXPECT_GT(loaded + refused, 0);
  }
}

// Malformed JSON surfaces as the parser's own exception rather than an IdentityError, and the lock
// is still removed afterwards.
TEST(TelemetryIdentityTest, TextThatIsNotJsonFailsWithTheParserError) {
  TemporaryDirectory home;
  writeText(home / "identity.json", "not json");
  EXPECT_THROW(TelemetryIdentity::load(home.path()), Json::parse_error);
  EXPECT_FALSE(fs::exists(home / "identity.lock"));
}

// A freshly written lock file is young and held by nobody, yet load refuses at once with
// fileLocking instead of waiting. It neither removes the lock nor creates the identity.
TEST(TelemetryIdentityTest, StaleLockRefusesAtOnceAndStays) {
  TemporaryDirectory home;
  writeText(home / "identity.lock", "");
  EXPECT_EQ(kindOfFailure(home.path()), IdentityError::Kind::fileLocking);
  EXPECT_TRUE(fs::exists(home / "identity.lock"));
  EXPECT_FALSE(fs::exists(home / "identity.json"));
}

// A lock file is taken over only when its creator is provably gone: nobody holds it, it is old,
// it is a regular file of this user. Anything else refuses the call and stays.
TEST(TelemetryIdentityTest, OnlyAnAbandonedLockFileIsTakenOver) {
  // old lies five seconds beyond the abandonment age, so age alone decides that case. future lies
  // a day ahead, like a file made before the system clock was set back.
  const auto old = fs::file_time_type::clock::now() - TelemetryIdentity::kAbandonedLockAge - 5s;
  const auto future = fs::file_time_type::clock::now() + 24h;
  struct Case {
    std::string name;
    std::function<void(const fs::path& lock)> make;
    bool takenOver;
  };
  // Each descriptor keeps its flock until the final loop closes them, so the held cases stay
  // locked through their load call.
  std::vector<int> held;  // descriptors holding an flock, as a live caller does
  const std::vector<Case> cases = {
      {"old, held by nobody",
       [&](const fs::path& lock) {
         writeText(lock, "");
         fs::last_write_time(lock, old);
       },
       true},
      {"young, held by nobody", [&](const fs::path& lock) { writeText(lock, ""); }, false},
      // Made before the clock was set back: it would look young for ever.
      {"from the future, held by nobody",
       [&](const fs::path& lock) {
         writeText(lock, "");
         fs::last_write_time(lock, future);
       },
       true},
      {"from the future, held by a live caller",
       [&](const fs::path& lock) {
         writeText(lock, "");
         fs::last_write_time(lock, future);
         const int fd = ::open(lock.c_str(), O_RDONLY);
         // An ASSERT inside the lambda only returns from the lambda: the test is marked failed,
         // but the case still runs.
         ASSERT_EQ(::flock(fd, LOCK_EX), 0);
         held.push_back(fd);
       },
       false},
      {"old, held by a live caller",
       [&](const fs::path& lock) {
         writeText(lock, "");
         fs::last_write_time(lock, old);
         const int fd = ::open(lock.c_str(), O_RDONLY);
         ASSERT_EQ(::flock(fd, LOCK_EX), 0);
         held.push_back(fd);
       },
       false},
      {"old symbolic link",
       [&](const fs::path& lock) {
         writeText(lock.parent_path() / "target", "");
         fs::create_symlink(lock.parent_path() / "target", lock);
       },
       false},
      {"old folder",
       [&](const fs::path& lock) {
         fs::create_directory(lock);
         fs::last_write_time(lock, old);
       },
       false},
  };
  // symlink_status examines the lock entry itself, so a link counts as present even when its
  // target is not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDirectory home;
    const fs::path lock = home / "identity.lock";
    c.make(lock);
    if (c.takenOver) {
      EXPECT_NO_THROW(TelemetryIdentity::load(home.path()));
      // A lock that is taken over is gone afterwards, and the identity has been written.
      EXPECT_FALSE(fs::exists(fs::symlink_status(lock)));
      EXPECT_TRUE(fs::exists(home / "identity.json"));
    } else {
      EXPECT_EQ(kindOfFailure(home.path()), IdentityError::Kind::fileLocking);
      EXPECT_TRUE(fs::exists(fs::symlink_status(lock)));
      EXPECT_FALSE(fs::exists(home / "identity.json"));
    }
  }
  for (int fd : held) ::close(fd);
}

TEST(TelemetryIdentityTest, AnOldLockFileOfAnotherUserStays) {
  // Giving the file to another user needs root. An old, unheld lock owned by someone else must
  // still be refused and kept.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the lock file to another user";
  TemporaryDirectory home;
  const fs::path lock = home / "identity.lock";
  writeText(lock, "");
  fs::last_write_time(lock,
                      fs::file_time_type::clock::now() - TelemetryIdentity::kAbandonedLockAge - 5s);
  // Passing -1 as the group leaves the group unchanged. lchown changes the entry itself rather
  // than a link target.
  ASSERT_EQ(::lchown(lock.c_str(), testing::unprivilegedUserId(), static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(kindOfFailure(home.path()), IdentityError::Kind::fileLocking);
  EXPECT_TRUE(fs::exists(lock));
}

TEST(TelemetryIdentityTest, LockThatIsASymbolicLinkIsNotFollowed) {
  TemporaryDirectory home;
  fs::create_directory(home / "t");
  // The link points at a path that does not exist, so following it while creating the lock would
  // create home/elsewhere.
  fs::create_symlink(home / "elsewhere", home / "t/identity.lock");
  EXPECT_EQ(kindOfFailure(home / "t"), IdentityError::Kind::fileLocking);
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  EXPECT_TRUE(fs::is_symlink(home / "t/identity.lock"));
}

// Both the symlinked folder and a folder to be created beneath it are refused with
// fileReadNoPermission, and nothing appears inside the real target.
TEST(TelemetryIdentityTest, FolderReachedThroughSymbolicLinkIsRefused) {
  TemporaryDirectory home;
  fs::create_directory(home / "real");
  fs::create_directory_symlink(home / "real", home / "link");
  EXPECT_EQ(kindOfFailure(home / "link"), IdentityError::Kind::fileReadNoPermission);
  EXPECT_EQ(kindOfFailure(home / "link/below"), IdentityError::Kind::fileReadNoPermission);
  EXPECT_FALSE(fs::exists(home / "real/identity.lock"));
  EXPECT_FALSE(fs::exists(home / "real/identity.json"));
  EXPECT_FALSE(fs::exists(home / "real/below/identity.lock"));
}

TEST(TelemetryIdentityTest, FolderThatCannotBeCreatedFailsWithTheFileError) {
  TemporaryDirectory home;
  // A regular file in the path makes folder creation fail. The filesystem's std::system_error
  // propagates instead of an IdentityError.
  writeText(home / "file", "");
  EXPECT_THROW(TelemetryIdentity::load(home / "file"), std::system_error);
  EXPECT_THROW(TelemetryIdentity::load(home / "file/below"), std::system_error);
}

}  // namespace
}  // namespace kiv
