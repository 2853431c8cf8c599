#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kiv::testing {

// The user a root test process runs permission-sensitive steps as (root ignores permission
// bits); the current user otherwise.
uid_t unprivilegedUserId();

// Hands the item and everything below it (links themselves, never followed) to
// unprivilegedUserId(); does nothing when this process is not root.
void giveToUnprivilegedUser(const std::filesystem::path& path);

// Runs body in a child process as unprivilegedUserId() and returns the text body returned, or
// "threw: " and the error's text. Whatever body needs must be reachable by that user.
std::string asUnprivilegedUser(const std::function<std::string()>& body);

// Runs step over and over in a child process as unprivilegedUserId(), at the same time as this
// process, until stop(): a second user racing what the test does. step runs in a forked child:
// it may only make system calls (no allocation), and returns whether it changed something.
class UnprivilegedLoop {
 public:
  explicit UnprivilegedLoop(const std::function<bool()>& step);
  ~UnprivilegedLoop();
  UnprivilegedLoop(const UnprivilegedLoop&) = delete;
  UnprivilegedLoop& operator=(const UnprivilegedLoop&) = delete;

  // Ends the loop; how many steps changed something (-1 when the child could not run).
  long stop();

 private:
  pid_t child_ = -1;
  int control_ = -1;  // closed to end the loop
  int count_ = -1;    // where the child reports its count
  long result_ = -1;
};

}  // namespace kiv::testing
