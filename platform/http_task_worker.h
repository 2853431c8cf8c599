#pragma once
// Internal to the HTTP session: the state of one transfer and the libcurl worker that runs it on
// the network thread.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_curl_handles.h"
#include "platform/http_session.h"
#include "platform/http_trust_store.h"
#include "platform/proxy_route.h"

namespace kiv::platform {

// The state of one transfer, shared by the network thread and the delegate queue.
struct HttpTask::Transfer {
  HttpRequest request;
  HttpCompletion completion;  // empty for delegate-form tasks

  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // guards the fields below
  bool resumed = false;
  std::optional<bool> answer;  // the queue's answer to the response
  size_t bytesInFlight = 0;
  std::vector<std::string> spareBuffers;  // delivered chunks, emptied for reuse

  // Delegate queue only.
  std::string collectedBody;
  std::optional<HttpResponse> collectedResponse;
};

// Runs one transfer on the network thread and posts every event to the session's queue. Every
// member runs on the network thread.
class HttpTaskWorker {
 public:
  using Clock = std::chrono::steady_clock;

  // The transfer's states; setState() is the only place that changes it, and checks the step.
  enum class State {
    queued,           // resumed, not yet on the network thread
    receivingHeader,  // connecting, sending, or reading the response's header
    awaitingAnswer,   // the response went to the queue; no body byte moves until it answers
    receivingBody,    // body chunks go to the queue
    throttled,        // paused until the queue has taken the chunks in flight
    finished,         // the completion was posted
  };

  HttpTaskWorker(std::shared_ptr<HttpTask> task, HttpSession& session);
  ~HttpTaskWorker();
  HttpTaskWorker(const HttpTaskWorker&) = delete;
  HttpTaskWorker& operator=(const HttpTaskWorker&) = delete;

  // Adds the transfer to multi; null when it could not be (it then has finished).
  CURL* begin(CURLM* multi) noexcept;
  // Acts on cancellation, the queue's answer, relieved back-pressure, idle time and the partial
  // chunk; true once finished. Lowers wakeBy to the next time it needs a look.
  bool service(CURLM* multi, Clock::time_point& wakeBy) noexcept;
  // curl reported the transfer done.
  void end(CURLM* multi, CURLcode result) noexcept;
  // Ends the transfer as cancelled; multi is null when it was never added.
  void cancel(CURLM* multi) noexcept;

  // The transfer's proxy, or the error that ends the transfer because none could be found; set
  // before the worker goes to the network thread.
  void useProxy(ProxyRoute route) { proxy_ = std::move(route); }
  void failProxy(HttpError error) { proxyFailure_ = std::move(error); }
  // The longest time without progress: the shorter of the session's and the request's.
  std::chrono::milliseconds idleTimeout() const;

 private:
  using Transfer = HttpTask::Transfer;

  // No exception crosses curl: one ends the transfer as a transport error.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                        curl_off_t uploaded) noexcept;

  // Ends the transfer from the queue, for a delegate callback that threw.
  static void cancelFromQueue(Transfer& transfer);
  void setState(State next);
  void touch() { lastActivity_ = Clock::now(); }
  size_t inFlightLimit() const { return 4 * configuration_.maximumChunkSize; }

  bool header(std::string_view line);
  void decide();
  size_t body(std::string_view data);
  // Takes a delivered chunk's buffer for the next chunk, when there is one.
  void reuseBuffer();
  void flush();
  void post(std::function<void(HttpSessionDelegate*)> event);
  void prepare();
  std::optional<HttpError> errorOf(CURLcode result);
  void finish(CURLM* multi, std::optional<HttpError> error) noexcept;

  std::shared_ptr<HttpTask> task_;
  std::shared_ptr<Transfer> transfer_;
  HttpSession& session_;
  const HttpSessionConfiguration& configuration_;
  State state_ = State::queued;
  std::unique_ptr<CURL, CurlDeleter> easy_;
  std::unique_ptr<curl_slist, CurlDeleter> headers_;
  std::unique_ptr<curl_slist, CurlDeleter> connectTo_;
  ProxyRoute proxy_;
  std::optional<HttpError> proxyFailure_;
  TlsPeer peer_;  // read by the TLS context hook during the transfer
  char errorText_[CURL_ERROR_SIZE] = {};
  HttpResponse response_;
  std::string pending_;
  Clock::time_point pendingSince_;
  Clock::time_point lastActivity_;
  curl_off_t lastUploaded_ = 0;
  size_t bodyBytes_ = 0;
  bool paused_ = false;  // the body callback answered "pause"
  bool refused_ = false;
  bool bodyTooLarge_ = false;
  bool failed_ = false;  // a callback threw (out of memory)
};

}  // namespace kiv::platform
