/*
 * Keeps one append-only descriptor for the event log: the constructor opens it, append writes a
 * whole line and syncs it, and the destructor closes it.
 */
#include "tools/telemetry_collector/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace kiv::collector {

namespace {

std::system_error failure(const std::string& operation, const std::filesystem::path& file) {
  // errno is read when this is called, so it must be built right after the failing call.
  return std::system_error(errno, std::generic_category(), operation + " " + file.string());
}

}  // namespace

EventLog::EventLog(const std::filesystem::path& file) : file_(file) {
  // O_APPEND places every write at the current end of the file.
  descriptor_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (descriptor_ < 0) throw failure("open", file);
}

EventLog::~EventLog() {
  ::close(descriptor_);
}

void EventLog::append(const std::string& line) {
  const std::string record = line + "\n";
  size_t written = 0;
  while (written < record.size()) {
    ssize_t n = ::write(descriptor_, record.data() + written, record.size() - written);
    // A write cut short by a signal is retried, and a short write continues where it stopped; zero
    // bytes written counts as failure so the loop cannot spin.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failure("write", file_);
    written += static_cast<size_t>(n);
  }
  // fdatasync returns only once the data is on disk, which is what allows the caller to
  // acknowledge the event afterwards.
  if (::fdatasync(descriptor_) != 0) throw failure("flush", file_);
}

}  // namespace kiv::collector
