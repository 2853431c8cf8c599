#pragma once
// HTTPS client on libcurl, shaped like a URL session with a delegate.
//
// Delegate form (the package download):
//   class Loader : public platform::HttpSessionDelegate { ...callbacks... };
//   auto session = HttpSession::create(HttpSessionConfiguration::ephemeral(), &loader,
//                                      platform::mainQueue());
//   HttpRequest request;
//   request.url = "https://host/file";
//   request.setValue("identity", "Accept-Encoding");
//   auto task = session->dataTask(request);
//   task->resume();
// On the delegate queue, in this order and never concurrently: willPerformRedirection (only for
// a 3xx with Location; the redirect is never followed), didReceiveResponse (return false to
// cancel; no body byte is delivered before the answer), didReceiveData for each chunk as it
// arrives, then exactly one didComplete, with an HttpError or without.
//
// Completion form (telemetry):
//   auto session = HttpSession::create(configuration, nullptr, queue);
//   HttpRequest post;  // method "POST", url, body = json, timeout = std::chrono::seconds(10),
//                      // maximumBodySize = 2049
//   post.setValue("application/json", "Content-Type");
//   session->dataTask(post, [](std::string body, std::optional<HttpResponse> response,
//                              std::optional<HttpError> error) { ... })->resume();
//   session->finishTasksAndInvalidate();
// The completion runs once on the queue; a redirect is refused and its 3xx response delivered.
//
// Always: https only, each request's proxy from the desktop's settings (an HTTP proxy is a
// CONNECT tunnel, so TLS and its checks stay end to end), certificate and host verification on,
// header fields sent exactly as set (curl adds no Accept, Accept-Encoding, Content-Type or Expect
// of its own), the body is never decoded. Every transfer runs on the one network thread; sessions
// share no connection, TLS session, cookie or credential. The queue must outlive the session's
// tasks; once a task's completion has run, the task no longer touches the queue. A delegate
// callback that throws cancels the task (didReceiveResponse: refuses it); one from didComplete is
// dropped.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/tasks/queue.h"

namespace kiv::net {

using HttpHeaderFields = std::vector<std::pair<std::string, std::string>>;

// Time-outs, TLS trust and routing of every transfer of a session.
struct HttpSessionConfiguration {
  // Longest time without any byte moving (connecting included); a transport error.
  std::chrono::milliseconds timeoutIntervalForRequest{std::chrono::seconds(60)};
  // Longest time of a whole transfer; a transport error.
  std::chrono::milliseconds timeoutIntervalForResource{std::chrono::hours(168)};
  // PEM file of CAs trusted in addition to the system store; empty for none.
  std::string trustedCaFile;
  // curl connect-to entries "HOST:PORT:CONNECT-HOST:CONNECT-PORT": where HOST:PORT is reached.
  // Through a proxy (chosen for the URL's host), the tunnel is asked for CONNECT-HOST:PORT.
  std::vector<std::string> connectTo;
  // Largest chunk handed to didReceiveData; smaller ones go out whenever the socket runs dry.
  size_t maximumChunkSize = 1 << 20;

  // A fresh configuration with the build settings' CA file and connect-to entries. Nothing is
  // cached or stored: there is no cookie, credential or response cache at all.
  static HttpSessionConfiguration ephemeral();
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaderFields headerFields;  // sent in this order, exactly as set
  std::string body;               // sent when not empty or when the method is not GET
  // Idle time-out of this request; the shorter of it and the session's applies.
  std::optional<std::chrono::milliseconds> timeout;
  // Largest response body accepted; a longer one ends the task with a transport error before
  // more than this many bytes are delivered or collected.
  std::optional<size_t> maximumBodySize;

  // Sets a field, replacing one of the same name (case-insensitive).
  void setValue(std::string value, std::string_view field);
};

struct HttpResponse {
  long statusCode = 0;
  std::string url;                // the final URL (redirects are never followed)
  HttpHeaderFields headerFields;  // as received; repeated fields appear repeatedly

  // Value trimmed (whitespace around it is not part of it in HTTP); any case; repeats joined ", ".
  std::optional<std::string> valueForHeaderField(std::string_view field) const;
};

struct HttpError {
  // malformedResponse: the response's header broke HTTP (for example a Content-Length that is
  // not a number) and was refused before it could be handed on.
  enum class Code { cancelled, timedOut, transport, malformedResponse };
  Code code = Code::transport;
  std::string description;
};

class HttpSession;
class HttpTask;
class HttpTaskWorker;

// A body chunk handed to the delegate. Its bytes count against the transfer's limit of data in
// flight until the chunk is destroyed, so a delegate that keeps it (to write it on another
// thread, say) holds the transfer back and memory stays bounded. Destroy it on any thread.
class HttpChunk {
 public:
  using Release = std::function<void(std::string buffer)>;

  HttpChunk(std::string bytes, Release release)
      : bytes_(std::move(bytes)), release_(std::move(release)) {}
  HttpChunk(HttpChunk&& other) noexcept
      : bytes_(std::move(other.bytes_)), release_(std::exchange(other.release_, nullptr)) {}
  HttpChunk& operator=(HttpChunk&&) = delete;
  HttpChunk(const HttpChunk&) = delete;
  HttpChunk& operator=(const HttpChunk&) = delete;
  ~HttpChunk();

  std::string_view bytes() const { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
  Release release_;  // gives the buffer back; empty once moved from
};

// Receives a delegate-form task's events on the session's queue.
class HttpSessionDelegate {
 public:
  virtual ~HttpSessionDelegate() = default;
  // A 3xx response with a Location field arrived; it is never followed.
  virtual void willPerformRedirection(HttpSession&, HttpTask&, const HttpResponse&) {}
  // True lets the body come; false cancels the task.
  virtual bool didReceiveResponse(HttpSession&, HttpTask&, const HttpResponse&) = 0;
  // The delegate may keep the chunk beyond the call; the transfer waits while too much is kept.
  virtual void didReceiveData(HttpSession&, HttpTask&, HttpChunk chunk) = 0;
  virtual void didComplete(HttpSession&, HttpTask&, const std::optional<HttpError>& error) = 0;
};

using HttpCompletion = std::function<void(std::string body, std::optional<HttpResponse> response,
                                          std::optional<HttpError> error)>;

// One transfer, run by the network thread once resumed.
class HttpTask : public std::enable_shared_from_this<HttpTask> {
 public:
  ~HttpTask();
  HttpTask(const HttpTask&) = delete;
  HttpTask& operator=(const HttpTask&) = delete;

  // Starts the transfer; later calls do nothing. After stopBackgroundThreads() the task completes
  // at once as cancelled.
  void resume();
  // Ends the transfer from any thread; it completes with HttpError::Code::cancelled unless it
  // already ended. When called on the delegate queue, no later callback but didComplete comes.
  void cancel();

  HttpSession& session() const { return *session_; }

 private:
  friend class HttpSession;
  friend class HttpTaskWorker;
  struct Transfer;
  HttpTask(std::shared_ptr<HttpSession> session, HttpRequest request, HttpCompletion completion);

  std::shared_ptr<HttpSession> session_;
  std::shared_ptr<Transfer> transfer_;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  // The delegate (may be null for completion-form tasks only) is called on queue.
  static std::shared_ptr<HttpSession> create(HttpSessionConfiguration configuration,
                                             HttpSessionDelegate* delegate, platform::Queue& queue);
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  // A delegate-form task, not yet resumed. A task after invalidation is a bug (KIV_CHECK).
  std::shared_ptr<HttpTask> dataTask(HttpRequest request);
  // A completion-form task, not yet resumed; the delegate is not called for it.
  std::shared_ptr<HttpTask> dataTask(HttpRequest request, HttpCompletion completion);

  // No new tasks; running ones go on and report as usual.
  void finishTasksAndInvalidate();
  // No new tasks, running ones are cancelled and the delegate is never called again. Call it on
  // the delegate queue (for example before the delegate goes away).
  void invalidateAndCancel();

  const HttpSessionConfiguration& configuration() const { return configuration_; }
  platform::Queue& queue() const { return queue_; }

 private:
  friend class HttpTask;
  friend class HttpTaskWorker;
  HttpSession(HttpSessionConfiguration configuration, HttpSessionDelegate* delegate,
              platform::Queue& queue);
  std::shared_ptr<HttpTask> makeTask(HttpRequest request, HttpCompletion completion);

  const HttpSessionConfiguration configuration_;
  platform::Queue& queue_;
  HttpSessionDelegate* delegate_;  // read and cleared only on the delegate queue
  std::mutex mutex_;               // guards the two fields below (any thread)
  bool invalidated_ = false;
  std::vector<std::weak_ptr<HttpTask>> tasks_;
};

}  // namespace kiv::net
