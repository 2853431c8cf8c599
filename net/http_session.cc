/*
 * Implements the session's public types: configuration from build settings, header field lookup
 * and replacement, task creation and invalidation. A session keeps its tasks as weak pointers
 * under a mutex, so invalidateAndCancel reaches only those still alive. resume() hands each task's
 * shared Transfer, inside a new worker, to the proxy resolution. curl's global setup runs once,
 * before the first session is made.
 */
#include "net/http_session.h"

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

#include "build_settings.h"
#include "net/http_header_text.h"
#include "net/http_task_worker.h"
#include "net/network_thread.h"
#include "net/proxy_resolution.h"
#include "platform/check.h"

namespace kiv::net {

namespace {

// Splits a ';'-separated list into trimmed, non-empty entries: " a ; ;b" gives {"a", "b"}.
std::vector<std::string> splitEntries(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    size_t end = text.find(';');
    std::string_view entry = trimmed(text.substr(0, end));
    if (!entry.empty()) entries.emplace_back(entry);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return entries;
}

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpSessionConfiguration HttpSessionConfiguration::ephemeral() {
  HttpSessionConfiguration configuration;
  configuration.trustedCaFile = build_settings::kTrustedCaFile;
  configuration.connectTo = splitEntries(build_settings::kConnectTo);
  return configuration;
}

// Replaces only the first field whose name matches in any case, keeping its position and stored
// name; otherwise appends the field at the end.
void HttpRequest::setValue(std::string value, std::string_view field) {
  for (auto& [name, existing] : headerFields) {
    if (sameFieldName(name, field)) {
      existing = std::move(value);
      return;
    }
  }
  headerFields.emplace_back(std::string(field), std::move(value));
}

// Joins every matching field in arrival order: two Accept fields "a" and "b" give "a, b"; no match
// gives an empty optional.
std::optional<std::string> HttpResponse::valueForHeaderField(std::string_view field) const {
  std::optional<std::string> value;
  for (const auto& [name, text] : headerFields) {
    if (!sameFieldName(name, field)) continue;
    if (value)
      *value += ", " + text;
    else
      value = text;
  }
  return value;
}

HttpTask::HttpTask(std::shared_ptr<HttpSession> session, HttpRequest request,
                   HttpCompletion completion)
    : session_(std::move(session)),
      transfer_(std::make_shared<Transfer>(std::move(request), std::move(completion))) {}

HttpTask::~HttpTask() = default;

// Hands the buffer back only when this chunk still owns it; a moved-from chunk's release_ is null.
HttpChunk::~HttpChunk() {
  if (release_) release_(std::move(bytes_));
}

void HttpTask::cancel() {
  transfer_->cancelled = true;
  ProxyResolution::shared().cancel(*this);
  NetworkThread::shared().wake();
}

void HttpTask::resume() {
  // exchange lets only the first call go on, even when several threads resume at once.
  if (transfer_->resumed.exchange(true)) return;
  std::shared_ptr<HttpTaskWorker> worker;
  try {
    worker = std::make_shared<HttpTaskWorker>(shared_from_this(), *session_);
  } catch (...) {  // undoes the mark, then rethrows
    // Clearing the mark lets a later resume() try again.
    transfer_->resumed = false;
    throw;
  }
  // From here every failure is the transfer's, reported by its completion.
  ProxyResolution::shared().resolve(std::move(worker));
}

std::shared_ptr<HttpSession> HttpSession::create(HttpSessionConfiguration configuration,
                                                 HttpSessionDelegate* delegate,
                                                 platform::Queue& queue) {
  initializeCurlOnce();
  return std::shared_ptr<HttpSession>(new HttpSession(std::move(configuration), delegate, queue));
}

HttpSession::HttpSession(HttpSessionConfiguration configuration, HttpSessionDelegate* delegate,
                         platform::Queue& queue)
    : configuration_(std::move(configuration)), queue_(queue), delegate_(delegate) {}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request) {
  KIV_CHECK(delegate_, "a delegate-form task needs a session delegate");
  return makeTask(std::move(request), nullptr);
}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, HttpCompletion completion) {
  KIV_CHECK(completion, "a completion-form task needs a completion");
  return makeTask(std::move(request), std::move(completion));
}

std::shared_ptr<HttpTask> HttpSession::makeTask(HttpRequest request, HttpCompletion completion) {
  // The lock makes the invalidation check and the registration one step, so no task is added after
  // invalidateAndCancel took the list.
  std::lock_guard lock(mutex_);
  KIV_CHECK(!invalidated_, "a task on an invalidated HTTP session");
  std::shared_ptr<HttpTask> task(
      new HttpTask(shared_from_this(), std::move(request), std::move(completion)));
  // Expired entries are pruned on each new task, so the list holds only live tasks.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  return task;
}

void HttpSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
}

void HttpSession::invalidateAndCancel() {
  KIV_CHECK(queue_.isCurrent(), "runs on the session's queue");
  std::vector<std::weak_ptr<HttpTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    // Swapping empties the list under the lock; cancel() then runs outside it.
    tasks.swap(tasks_);
  }
  // Cleared before the cancels, so events already queued find no delegate and skip it.
  delegate_ = nullptr;
  for (auto& weak : tasks)
    if (auto task = weak.lock()) task->cancel();
}

}  // namespace kiv::net
