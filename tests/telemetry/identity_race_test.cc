/*
 * Starts four identity helpers at once on an Attribution folder that does not exist yet, and
 * repeats this for five rounds. Each call must print either the one shared client id or "locked".
 * That id must match identity.json, and no identity.lock may remain. startChild spawns a helper
 * with its standard output sent to a file, and finished reaps it under a deadline.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/files.h"
#include "platform/text/json.h"
#include "telemetry/telemetry_identity.h"
#include "tests/support/temporary_directory.h"

extern char** environ;

namespace kiv {
namespace {

namespace fs = std::filesystem;

// Starts the helper with its output in a file; returns its process id.
pid_t startChild(const fs::path& directory, int attempts, const fs::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 1 is opened in the child onto the output file and truncated, so each helper's lines
  // land in a file of its own.
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = KIV_IDENTITY_RACE_CHILD;
  std::string folder = directory.string();
  std::string count = std::to_string(attempts);
  char* argv[] = {program.data(), folder.data(), count.data(), nullptr};
  pid_t pid = -1;
  int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn reports failure through its return value, not errno; the -1 returned then fails
  // the ASSERT_GT in the test.
  return error == 0 ? pid : -1;
}

// Waits for the child with a deadline; kills it when the deadline passes.
bool finished(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

TEST(IdentityRaceTest, ProcessesRacingOnOneFolderShareOneIdentity) {
  constexpr int kProcesses = 4;
  constexpr int kAttempts = 100;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    testing::TemporaryDirectory home;
    fs::path folder = home / "Attribution";
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      children.push_back(startChild(folder, kAttempts, home / ("out" + std::to_string(i))));
      ASSERT_GT(children.back(), 0);
    }
    for (pid_t child : children) ASSERT_TRUE(finished(child, std::chrono::seconds(30)));

    std::set<std::string> ids;
    int lines = 0;
    for (int i = 0; i < kProcesses; ++i) {
      std::ifstream in(home / ("out" + std::to_string(i)));
      for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.rfind("error", 0), std::string::npos) << line;
        // Any line that is neither an error nor "locked" is a client id, and the set folds repeats
        // of it into one entry.
        if (line != "locked") ids.insert(line);
      }
    }
    // Each attempt prints exactly one line, so 4 × 100 = 400 lines are expected; a shorter count
    // means some helper stopped early.
    EXPECT_EQ(lines, kProcesses * kAttempts);
    ASSERT_EQ(ids.size(), 1u);
    auto onDisk = platform::Json::parse(platform::readFile(folder / "identity.json"));
    EXPECT_EQ(onDisk.at("analytics_client_id"), *ids.begin());
    EXPECT_FALSE(fs::exists(folder / "identity.lock"));
  }
}

}  // namespace
}  // namespace kiv
