#pragma once
// Internal to the HTTP session: the one thread that runs every transfer through one curl multi
// handle.
#include <curl/curl.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_curl_handles.h"

namespace kiv::net {

class HttpTaskWorker;

// Transfers arrive through a locked inbox and a curl_multi_wakeup; their events leave through
// each session's queue. Process-wide and never destroyed; the thread starts with the first
// transfer and ends with shutdown().
class NetworkThread {
 public:
  static NetworkThread& shared();

  // Runs the transfer; after shutdown() it ends at once as cancelled, and when the thread cannot
  // start, as failed. Any thread.
  void start(std::shared_ptr<HttpTaskWorker> worker) noexcept;
  // Makes the thread look again at cancellations and answers. Any thread.
  void wake();
  // Cancels every transfer (each still completes, as cancelled) and joins the thread. Any thread
  // but this one; later calls do nothing.
  void shutdown();

  // True on the network thread.
  bool isCurrent() const;

  NetworkThread() = default;
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

 private:
  void run();
  // Looks at every running transfer; ends the ones that are over and returns the longest wait.
  std::chrono::milliseconds service(CURLM* multi);
  void end(CURLM* multi, CURL* easy, CURLcode result);
  // curl's loop itself failed: every running transfer ends with that failure.
  void failAll(CURLM* multi, const char* what, CURLMcode code);

  std::mutex mutex_;  // guards the three fields below
  std::vector<std::shared_ptr<HttpTaskWorker>> inbox_;
  std::unique_ptr<CURLM, CurlMultiDeleter> multi_;  // set while the thread runs
  bool stopping_ = false;
  std::thread thread_;

  // Network thread only.
  std::map<CURL*, std::shared_ptr<HttpTaskWorker>> running_;
};

}  // namespace kiv::net
