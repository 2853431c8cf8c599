#pragma once
// Internal to the HTTP session: the state of one transfer and the libcurl worker that runs it.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_curl_handles.h"
#include "platform/http_session.h"

namespace kiv::platform {

// The state of one transfer, shared by its worker thread and the delegate queue.
struct HttpTask::Transfer {
  HttpRequest request;
  HttpCompletion completion;  // empty for delegate-form tasks
  std::weak_ptr<HttpTask> task;

  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  bool resumed = false;
  CURLM* multi = nullptr;  // set while the worker runs, for wake-ups on cancel
  std::optional<bool> answer;
  size_t bytesInFlight = 0;
  std::vector<std::string> spareBuffers;  // delivered chunks, emptied for reuse

  // Worker thread only.
  HttpResponse response;
  bool decided = false;
  bool refused = false;
  bool bodyTooLarge = false;
  size_t bodyBytes = 0;
  std::string pending;
  std::chrono::steady_clock::time_point pendingSince;
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t lastUploaded = 0;

  // Delegate queue only.
  std::string collectedBody;
  std::optional<HttpResponse> collectedResponse;
};

// Runs one transfer on its own thread and posts every event to the session's queue.
class HttpTaskWorker {
 public:
  HttpTaskWorker(std::shared_ptr<HttpTask> task, std::shared_ptr<HttpTask::Transfer> transfer,
                 HttpSession& session)
      : task_(std::move(task)),
        transfer_(std::move(transfer)),
        session_(session),
        configuration_(session.configuration()) {}

  void run();

 private:
  using Transfer = HttpTask::Transfer;

  // No exception crosses curl: one ends the transfer as a transport error.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<HttpTaskWorker*>(self)->header(std::string_view(data, size * count))
                 ? size * count
                 : 0;
    } catch (...) {
      static_cast<HttpTaskWorker*>(self)->failed_ = true;
      return 0;
    }
  }
  static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept {
    try {
      return static_cast<HttpTaskWorker*>(self)->body(std::string_view(data, size * count))
                 ? size * count
                 : 0;
    } catch (...) {
      static_cast<HttpTaskWorker*>(self)->failed_ = true;
      return 0;
    }
  }
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    auto* worker = static_cast<HttpTaskWorker*>(self);
    if (uploaded != worker->transfer_->lastUploaded) {
      worker->transfer_->lastUploaded = uploaded;
      worker->touch();
    }
    return worker->transfer_->cancelled ? 1 : 0;
  }

  void touch() { transfer_->lastActivity = std::chrono::steady_clock::now(); }
  std::chrono::milliseconds idleTimeout() const {
    auto timeout = configuration_.timeoutIntervalForRequest;
    if (transfer_->request.timeout) timeout = std::min(timeout, *transfer_->request.timeout);
    return timeout;
  }

  bool header(std::string_view line);
  bool decide();
  bool body(std::string_view data);
  // Takes a delivered chunk's buffer for the next chunk, when there is one.
  void reuseBuffer();
  void flush();
  void post(std::function<void(HttpSessionDelegate*)> event);
  std::optional<HttpError> perform();
  CURL* prepare();

  std::shared_ptr<HttpTask> task_;
  std::shared_ptr<Transfer> transfer_;
  HttpSession& session_;
  const HttpSessionConfiguration& configuration_;
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<curl_slist, CurlDeleter> headers_;
  std::unique_ptr<curl_slist, CurlDeleter> connectTo_;
  char errorText_[CURL_ERROR_SIZE] = {};
  bool failed_ = false;  // a callback threw (out of memory)
};

}  // namespace kiv::platform
