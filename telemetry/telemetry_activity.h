#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "net/http_session.h"

namespace kiv {

// The outstanding work of one InstallerTelemetry (queued jobs and running deliveries), shared
// with the deliveries' completions so that they never touch the telemetry object itself.
// Every member may be called from any thread.
class TelemetryActivity {
 public:
  void begin();
  void end();
  // Waits until nothing is outstanding; false when the timeout passes first.
  bool waitUntilIdle(std::chrono::milliseconds timeout);

  // Counts a delivery about to start and remembers it so that close() can cancel it; false,
  // and nothing counted, once closed: the delivery must not start.
  bool track(const std::shared_ptr<net::HttpTask>& task);
  // From now on no delivery starts; the running ones are cancelled.
  void close();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  long outstanding_ = 0;
  bool closed_ = false;
  std::vector<std::weak_ptr<net::HttpTask>> tasks_;
};

}  // namespace kiv
