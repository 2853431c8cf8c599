/*
 * Runs test code as another user: as root a forked child drops to uid and gid 65534, otherwise the
 * child keeps the current user. asUnprivilegedUser runs one function in a child and returns its
 * string through a pipe, turning exceptions and a failed privilege drop into "threw: ..." strings.
 * UnprivilegedLoop keeps a child calling a step until the parent closes the control pipe, then
 * reads back how many steps returned true. giveToUnprivilegedUser hands files to that user first
 * so the child can reach them.
 */
#include "tests/support/unprivileged_user.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/files/file_descriptor.h"

namespace kiv::testing {

namespace {

// The conventional "nobody" account.
constexpr uid_t kNobody = 65534;

// Stops on an error or a zero-length write, so the parent may receive a shorter result.
void writeAll(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

uid_t unprivilegedUserId() {
  return ::geteuid() == 0 ? kNobody : ::geteuid();
}

// lchown changes links themselves, not their targets; the root item first, then each entry below
// it.
void giveToUnprivilegedUser(const std::filesystem::path& path) {
  if (::geteuid() != 0) return;
  if (::lchown(path.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("lchown failed");
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(path, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (::lchown(it->path().c_str(), kNobody, kNobody) != 0)
      throw std::runtime_error("lchown failed");
  if (error) throw std::runtime_error("cannot list " + path.string());
}

std::string asUnprivilegedUser(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  platform::FileDescriptor reader(ends[0]);
  platform::FileDescriptor writer(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    // The read end in the child and the write end in the parent are closed so that the parent's
    // read sees end of file once the child's write end closes.
    reader.reset();
    std::string result;
    // Groups and gid are dropped while still root; setuid comes last since afterwards the others
    // can no longer be changed.
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
      result = "threw: cannot become an unprivileged user";
    } else {
      try {
        result = body();
      } catch (const std::exception& error) {
        result = std::string("threw: ") + error.what();
      } catch (...) {
        result = "threw: unknown error";
      }
    }
    // _exit afterwards skips exit handlers and destructors of state copied from the parent.
    writeAll(writer.get(), result);
    ::_exit(0);
  }
  writer.reset();
  std::string result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(reader.get(), buffer, sizeof buffer)) > 0;)
    result.append(buffer, static_cast<size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  // A signal or non-zero exit is reported as failure and any partial output is discarded.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "threw: the child process failed";
  return result;
}

// Two pipes: the parent closes control to end the loop, and count carries one long back.
UnprivilegedLoop::UnprivilegedLoop(const std::function<bool()>& step) {
  int control[2];
  int count[2];
  if (::pipe2(control, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(count, O_CLOEXEC) != 0) {
    ::close(control[0]);
    ::close(control[1]);
    throw std::runtime_error("pipe failed");
  }
  child_ = ::fork();
  if (child_ == 0) {
    ::close(control[1]);
    ::close(count[0]);
    // -1 reaches the parent if the privilege drop fails.
    long changed = -1;
    if (::geteuid() != 0 ||
        (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)) {
      changed = 0;
      pollfd ended{.fd = control[0], .events = POLLIN, .revents = 0};
      // A zero-timeout poll returns 0 while the control pipe has no data and no hangup; closing
      // its write end in stop() ends the loop.
      while (::poll(&ended, 1, 0) == 0)
        if (step()) ++changed;
    }
    (void)!::write(count[1], &changed, sizeof changed);
    ::_exit(0);
  }
  ::close(control[0]);
  ::close(count[1]);
  control_ = control[1];
  count_ = count[0];
  // Without a child, stop() reads end of file from count, leaves result_ unchanged and skips
  // waitpid.
  if (child_ < 0) {
    stop();
    throw std::runtime_error("fork failed");
  }
}

UnprivilegedLoop::~UnprivilegedLoop() {
  stop();
}

// control_ becomes -1 on the first call, so later calls return the stored result_. The read blocks
// until the child has seen the closed pipe and written its count.
long UnprivilegedLoop::stop() {
  if (control_ < 0) return result_;
  ::close(std::exchange(control_, -1));
  long changed = -1;
  // A short or failed read leaves result_ as it was.
  if (::read(count_, &changed, sizeof changed) == sizeof changed) result_ = changed;
  ::close(std::exchange(count_, -1));
  if (child_ > 0) ::waitpid(child_, nullptr, 0);
  return result_;
}

}  // namespace kiv::testing
