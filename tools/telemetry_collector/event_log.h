#pragma once
#include <filesystem>
#include <string>

namespace kiv::collector {

// The collector's store: one received event per line, appended and flushed to disk before the
// receipt is sent, so a "durably_received" receipt means the line survives a crash.
class EventLog {
 public:
  // Opens (creating) the file for appending; throws std::system_error.
  explicit EventLog(const std::filesystem::path& file);
  ~EventLog();
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;

  // Appends line and a newline, then flushes the file's data; throws std::system_error.
  void append(const std::string& line);

 private:
  int descriptor_ = -1;
  std::filesystem::path file_;
};

}  // namespace kiv::collector
