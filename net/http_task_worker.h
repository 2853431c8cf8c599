#pragma once
// Internal to the HTTP session: the state of one transfer and the libcurl worker that runs it on
// the network thread.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "net/http_body_flow.h"
#include "net/http_easy_handle.h"
#include "net/http_response_gate.h"
#include "net/http_session.h"
#include "net/http_transfer_end.h"
#include "net/proxy_route.h"

namespace kiv::net {

// The state of one transfer that the network thread and the session's queue share.
struct HttpTask::Transfer {
  Transfer(HttpRequest request, HttpCompletion completion)
      : request(std::move(request)), completion(std::move(completion)) {}

  const HttpRequest request;
  // Empty for delegate-form tasks; the last event moves it out, once the network thread is done.
  HttpCompletion completion;

  std::atomic<bool> resumed{false};
  // Set once from any thread; the network thread stops, the queue skips every later event.
  std::atomic<bool> cancelled{false};
  HttpResponseGate gate;

  // Completion form, queue only: what the completion receives.
  std::string collectedBody;
  std::optional<HttpResponse> collectedResponse;
};

// Runs one transfer and posts every event to the session's queue. The proxy lookup holds the
// worker first (ProxyResolution), then hands it to the network thread with its route, or ends
// it; every member runs on the network thread, except those marked otherwise.
class HttpTaskWorker {
 public:
  using Clock = std::chrono::steady_clock;

  HttpTaskWorker(std::shared_ptr<HttpTask> task, HttpSession& session);
  ~HttpTaskWorker();
  HttpTaskWorker(const HttpTaskWorker&) = delete;
  HttpTaskWorker& operator=(const HttpTaskWorker&) = delete;

  // The proxy lookup begins; on the resuming thread.
  void lookUpProxy() { setPhase(Phase::resolvingProxy); }
  // The route the lookup found; set by its holder before the network thread gets the worker.
  void useProxy(ProxyRoute route) { proxy_ = std::move(route); }

  const HttpTask& task() const { return *task_; }
  const HttpRequest& request() const { return transfer_->request; }
  bool isCancelled() const { return transfer_->cancelled; }

  // Adds the transfer to multi; null when it could not be (it then has ended).
  CURL* begin(CURLM* multi) noexcept;
  // Acts on cancellation, the queue's answer, relieved back-pressure, idle time and the partial
  // chunk; true once ended. Lowers wakeBy to the next time it needs a look.
  bool service(CURLM* multi, Clock::time_point& wakeBy) noexcept;
  // curl reported the transfer done with result.
  void done(CURLM* multi, CURLcode result) noexcept;
  // Ends the transfer with how, unless it has ended. multi is null when the transfer was never
  // added to one: before the network thread has it (a failed or cancelled lookup, a network
  // thread that stopped or could not start), on the thread that holds the worker.
  void stop(CURLM* multi, HttpTransferEnd how) noexcept;
  void cancel(CURLM* multi) noexcept { stop(multi, {HttpTransferEnd::Reason::cancelled}); }
  // The longest time without progress: the shorter of the session's and the request's.
  std::chrono::milliseconds idleTimeout() const;

 private:
  using Transfer = HttpTask::Transfer;
  using Reason = HttpTransferEnd::Reason;

  // How far the transfer got; setPhase() is the only place that changes it, and checks the step.
  enum class Phase {
    queued,           // made by resume()
    resolvingProxy,   // the proxy lookup has it; not yet on the network thread
    receivingHeader,  // connecting, sending, or reading the response's header
    awaitingAnswer,   // the response went to the queue; no body byte moves until it answers
    receivingBody,    // body chunks go to the queue, while the flow is not full
    ended,            // the completion was posted
  };

  // No exception crosses curl: one ends the transfer as out of memory.
  static size_t onHeader(char* data, size_t size, size_t count, void* self) noexcept;
  static size_t onBody(char* data, size_t size, size_t count, void* self) noexcept;
  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                        curl_off_t uploaded) noexcept;

  void setPhase(Phase next);
  void touch() { lastActivity_ = Clock::now(); }

  void header(std::string_view line);
  // Posts the complete response to the queue; the body waits at the gate for the answer.
  void postResponse();
  size_t body(std::string_view data);
  // Lets curl go on once the reason it was paused for is gone; false when the transfer ended.
  bool resumeIfDue(CURLM* multi);
  // The body callback stops the transfer for this reason; curl then reports it done.
  size_t stopWith(Reason reason);
  void postChunk();
  void post(std::function<void(HttpSessionDelegate*)> event);

  // How the transfer ended, from curl's result and what the worker saw; the one precedence.
  HttpTransferEnd endOf(CURLcode result) const noexcept;
  // Every end goes through here: the partial chunk, the handle, the completion. multi is null
  // when the transfer was never added to it.
  void end(CURLM* multi, HttpTransferEnd how) noexcept;

  std::shared_ptr<HttpTask> task_;
  std::shared_ptr<Transfer> transfer_;
  HttpSession& session_;
  const HttpSessionConfiguration& configuration_;
  Phase phase_ = Phase::queued;
  ProxyRoute proxy_;
  std::optional<HttpEasyHandle> handle_;
  HttpBodyFlow flow_;
  Clock::time_point lastActivity_;
  curl_off_t lastUploaded_ = 0;
  size_t bodyBytes_ = 0;
  bool paused_ = false;              // the body callback answered "pause"
  std::optional<Reason> stoppedBy_;  // a callback stopped the transfer for this reason
};

}  // namespace kiv::net
