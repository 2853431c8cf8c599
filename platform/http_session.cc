/*
 * An HTTPS client on libcurl. HttpTask::resume starts a detached thread whose HttpTaskWorker
 * drives one easy handle in a private multi handle, and every event (redirect, response, body
 * chunks, completion) is posted to the session's queue, where either the delegate hears it or a
 * completion-form task collects it. Transfer is the state shared by worker and queue, guarded by
 * its mutex and condition variable: the worker blocks on it for the response decision and while
 * too many body bytes are in flight, and cancel wakes both waits and the poll. The session keeps
 * its tasks weakly, so invalidateAndCancel can reach the ones still alive.
 */
#include "platform/http_session.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <stdexcept>
#include <thread>

#include "build_settings.h"
#include "platform/scope_exit.h"

namespace kiv::platform {

namespace {

// Case-insensitive; the lengths must match, so "Accept" equals "accept" but not "Accepts".
bool sameFieldName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

// Drops leading and trailing spaces, tabs, CR and LF: "  text/html\r\n" becomes "text/html"; an
// all-blank input gives an empty view.
std::string_view trimmed(std::string_view text) {
  const char* space = " \t\r\n";
  size_t begin = text.find_first_not_of(space);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

// Splits at ';', trims each entry and skips empty ones: "a ; ;b;" gives {"a", "b"}.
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

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};

// call_once makes the global initialisation run once even when sessions are created from several
// threads.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct StoreDeleter {
  void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};

// The system CA bundle plus an extra CA file, loaded once per process and extra file: parsing
// the bundle for every transfer costs tens of milliseconds. Null when a file does not load.
X509_STORE* trustStore(const std::string& extraCaFile) {
  // One entry per extra CA file; a failed load leaves that entry null, so the next call tries
  // again.
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<X509_STORE, StoreDeleter>> stores;
  std::lock_guard lock(mutex);
  auto& store = stores[extraCaFile];
  if (!store) {
    std::unique_ptr<X509_STORE, StoreDeleter> loaded(X509_STORE_new());
    char* systemBundle = nullptr;
    std::unique_ptr<CURL, CurlDeleter> probe(curl_easy_init());
    // CURLINFO_CAINFO reports the CA bundle curl was built to use; a temporary handle asks it.
    // With none, OpenSSL's default locations are loaded instead.
    if (probe) curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemBundle);
    bool ok = loaded != nullptr;
    if (ok && systemBundle) ok = X509_STORE_load_file(loaded.get(), systemBundle) == 1;
    if (ok && !systemBundle) ok = X509_STORE_set_default_paths(loaded.get()) == 1;
    if (ok && !extraCaFile.empty())
      ok = X509_STORE_load_file(loaded.get(), extraCaFile.c_str()) == 1;
    // Clears whatever the loads left on OpenSSL's error queue for this thread.
    ERR_clear_error();
    if (!ok) return nullptr;  // tried again by the next transfer
    store = std::move(loaded);
  }
  return store.get();
}

// Gives the connection the shared trust store instead of one parsed for it alone.
CURLcode useTrustStore(CURL*, void* sslContext, void* extraCaFile) {
  // The file name arrives as the CURLOPT_SSL_CTX_DATA pointer that prepare sets.
  X509_STORE* store = trustStore(*static_cast<const std::string*>(extraCaFile));
  // Returning an error ends the connection before any handshake.
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  // set1 takes its own reference, so the SSL context can free its share while the map keeps the
  // store.
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), store);
  return CURLE_OK;
}

// On failure the old list stays owned. release comes before reset because, when the returned head
// is the old pointer, reset alone would free the list it keeps.
void append(std::unique_ptr<curl_slist, CurlDeleter>& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::bad_alloc();
  list.release();
  list.reset(longer);
}

constexpr auto kChunkDelay = std::chrono::milliseconds(10);

// The statuses that carry a Location to follow; 304 is not among them.
bool isRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Takes the extra CA file and the ';'-separated connect-to entries from the build settings.
HttpSessionConfiguration HttpSessionConfiguration::ephemeral() {
  HttpSessionConfiguration configuration;
  configuration.trustedCaFile = build_settings::kTrustedCaFile;
  configuration.connectTo = splitEntries(build_settings::kConnectTo);
  return configuration;
}

// Replaces the value of the first field whose name matches case-insensitively and keeps that
// field's spelling: with "Accept: a", setValue("b", "accept") gives "Accept: b". With no match it
// appends.
void HttpRequest::setValue(std::string value, std::string_view field) {
  for (auto& [name, existing] : headerFields) {
    if (sameFieldName(name, field)) {
      existing = std::move(value);
      return;
    }
  }
  headerFields.emplace_back(std::string(field), std::move(value));
}

// Joins every matching field in order with ", ": two "Vary" fields "a" and "b" give "a, b";
// nullopt when none matches.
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

// The state of one transfer, shared by its worker thread and the delegate queue.
struct HttpTask::Transfer {
  HttpRequest request;
  HttpCompletion completion;  // empty for delegate-form tasks
  std::weak_ptr<HttpTask> task;

  // Atomic, so callbacks and the loop read it without the mutex; cancel writes it under the mutex
  // so the waiters wake.
  std::atomic<bool> cancelled{false};
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  bool resumed = false;
  CURLM* multi = nullptr;  // set while the worker runs, for wake-ups on cancel
  // Empty until the queue decides; true lets the body come, false refuses the response.
  std::optional<bool> answer;
  // Bytes of chunks posted but not yet handled on the queue; body() waits on it.
  size_t bytesInFlight = 0;
  std::vector<std::string> spareBuffers;  // delivered chunks, emptied for reuse

  // Worker thread only.
  HttpResponse response;
  // Set once the final response's headers are handed over; header lines after that are trailers.
  bool decided = false;
  bool refused = false;
  bool bodyTooLarge = false;
  size_t bodyBytes = 0;
  // Body bytes not yet posted; pendingSince is when the first of them arrived.
  std::string pending;
  std::chrono::steady_clock::time_point pendingSince;
  std::chrono::steady_clock::time_point lastActivity;
  // The last upload count the progress callback saw; a change counts as activity.
  curl_off_t lastUploaded = 0;

  // Delegate queue only.
  std::string collectedBody;
  std::optional<HttpResponse> collectedResponse;
};

// The task holds its session, which keeps the session and its configuration alive while a worker
// uses them.
HttpTask::HttpTask(std::shared_ptr<HttpSession> session, HttpRequest request,
                   HttpCompletion completion)
    : session_(std::move(session)), transfer_(std::make_shared<Transfer>()) {
  transfer_->request = std::move(request);
  transfer_->completion = std::move(completion);
}

HttpTask::~HttpTask() = default;

void HttpTask::cancel() {
  // The lock keeps a waiter in decide or body from missing the notify between checking its
  // condition and sleeping; curl_multi_wakeup breaks a worker out of its poll.
  std::lock_guard lock(transfer_->mutex);
  transfer_->cancelled = true;
  if (transfer_->multi) curl_multi_wakeup(transfer_->multi);
  transfer_->changed.notify_all();
}

// Runs one transfer on its own thread and posts every event to the session's queue.
class HttpTaskWorker {
 public:
  // configuration_ refers into the session, which task_ keeps alive as long as the worker.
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
      // Returning anything but size * count makes curl abort the transfer with a write error;
      // header and body return false to stop it.
      return static_cast<HttpTaskWorker*>(self)->header(std::string_view(data, size * count))
                 ? size * count
                 : 0;
    } catch (...) {
      // failed_ lets perform report out of memory instead of curl's write error.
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
    // Only upload progress counts here, so a slow upload is not idle-timed out; received bytes are
    // counted in header and body.
    if (uploaded != worker->transfer_->lastUploaded) {
      worker->transfer_->lastUploaded = uploaded;
      worker->touch();
    }
    // Nonzero aborts the transfer, so a cancel takes effect at the next progress call even without
    // a wake-up.
    return worker->transfer_->cancelled ? 1 : 0;
  }

  void touch() { transfer_->lastActivity = std::chrono::steady_clock::now(); }
  std::chrono::milliseconds idleTimeout() const {
    // The stricter of the two: a 60 s session and a 10 s request timeout give 10 s. It bounds
    // connecting and each silence between activities.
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

bool HttpTaskWorker::header(std::string_view line) {
  touch();
  // curl calls this once per line, status lines and blank separators included.
  if (transfer_->decided) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    // A status line starts a new response and drops an interim one's fields; in "HTTP/1.1 200 OK"
    // the first space is at 8, and the three digits after it give 200.
    transfer_->response = HttpResponse{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
      transfer_->response.statusCode = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return true;
  }
  if (trimmed(line).empty()) {
    // After "HTTP/1.1 100 Continue" the blank line is skipped, so decide runs once, for the final
    // response.
    if (transfer_->response.statusCode >= 100 && transfer_->response.statusCode < 200)
      return true;  // an interim response; the final one follows
    return decide();
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  transfer_->response.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                                std::string(trimmed(line.substr(colon + 1))));
  return true;
}

// Hands the response to the queue and waits for the answer; false cancels the transfer.
bool HttpTaskWorker::decide() {
  // Set before waiting, so later lines count as trailers and decide runs at most once per
  // transfer.
  transfer_->decided = true;
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  if (url) transfer_->response.url = url;
  HttpResponse response = transfer_->response;
  // curl follows no redirect; the delegate hears of one that has a Location before the response
  // event.
  if (isRedirection(response.statusCode) && response.valueForHeaderField("Location")) {
    post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
      if (delegate && !transfer->cancelled)
        delegate->willPerformRedirection(task->session(), *task, response);
    });
  }
  // A task cancelled while these events waited in the queue gets no callback but didComplete.
  post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
    // A completion-form task keeps the response and always goes on; a delegate-form task asks the
    // delegate, and with no delegate the response is refused.
    bool allow = !transfer->cancelled;
    if (allow && transfer->completion)
      transfer->collectedResponse = response;
    else if (allow)
      allow = delegate && delegate->didReceiveResponse(task->session(), *task, response);
    std::lock_guard lock(transfer->mutex);
    transfer->answer = allow;
    transfer->changed.notify_all();
  });
  std::unique_lock lock(transfer_->mutex);
  // Blocks the worker, and curl with it, until the queue answers or a cancel arrives.
  transfer_->changed.wait(lock, [&] { return transfer_->answer || transfer_->cancelled; });
  touch();
  if (transfer_->answer == true && !transfer_->cancelled) return true;
  // refused makes perform report cancelled rather than curl's write error.
  transfer_->refused = true;
  return false;
}

bool HttpTaskWorker::body(std::string_view data) {
  touch();
  if (transfer_->cancelled) return false;
  const auto& maximum = transfer_->request.maximumBodySize;
  // Subtracting keeps the sum from overflowing, since bodyBytes never exceeds the maximum: with
  // 100 allowed, 90 received and 20 arriving, 20 > 10 and the transfer stops.
  if (maximum && data.size() > *maximum - transfer_->bodyBytes) {
    transfer_->bodyTooLarge = true;
    return false;
  }
  transfer_->bodyBytes += data.size();
  if (transfer_->pending.empty()) {
    // lastActivity was just set by touch, so the kChunkDelay clock starts at the chunk's first
    // byte.
    transfer_->pendingSince = transfer_->lastActivity;
    if (transfer_->pending.capacity() < configuration_.maximumChunkSize) reuseBuffer();
    // Room for a full chunk and one more write, so appending never reallocates.
    transfer_->pending.reserve(configuration_.maximumChunkSize + CURL_MAX_WRITE_SIZE);
  }
  transfer_->pending.append(data);
  // A smaller chunk waits for more data or for perform's delay.
  if (transfer_->pending.size() < configuration_.maximumChunkSize) return true;
  flush();
  // Bounded memory: wait while the queue has not consumed the earlier chunks. Only a flush adds
  // bytes in flight, so only a flush needs the check.
  const size_t limit = 4 * configuration_.maximumChunkSize;
  // With 1 MiB chunks the worker pauses once more than 4 MiB sit unhandled on the queue.
  std::unique_lock lock(transfer_->mutex);
  transfer_->changed.wait(
      lock, [&] { return transfer_->bytesInFlight <= limit || transfer_->cancelled; });
  touch();
  return !transfer_->cancelled;
}

void HttpTaskWorker::reuseBuffer() {
  std::lock_guard lock(transfer_->mutex);
  if (!transfer_->spareBuffers.empty()) {
    transfer_->pending = std::move(transfer_->spareBuffers.back());
    transfer_->spareBuffers.pop_back();
  }
}

void HttpTaskWorker::flush() {
  if (transfer_->pending.empty()) return;
  std::string chunk = std::move(transfer_->pending);
  // A moved-from string is valid but not surely empty; the empty checks here and in body rely on
  // this reset.
  transfer_->pending = std::string();
  const size_t size = chunk.size();
  {
    std::lock_guard lock(transfer_->mutex);
    // Counted before posting, so the event's decrement never comes before its increment.
    transfer_->bytesInFlight += size;
  }
  post([task = task_, transfer = transfer_,
        chunk = std::move(chunk)](HttpSessionDelegate* delegate) mutable {
    if (!transfer->cancelled) {
      if (transfer->completion)
        transfer->collectedBody += chunk;
      else if (delegate)
        delegate->didReceiveData(task->session(), *task, chunk);
    }
    std::lock_guard lock(transfer->mutex);
    // Decremented on every path, cancel included, so a waiting worker is released.
    transfer->bytesInFlight -= chunk.size();
    // The buffer goes back to the worker, which fills it again instead of allocating.
    chunk.clear();
    transfer->spareBuffers.push_back(std::move(chunk));
    transfer->changed.notify_all();
  });
}

void HttpTaskWorker::post(std::function<void(HttpSessionDelegate*)> event) {
  // The event holds the session, so it outlives the worker; delegate_ is read when the event runs
  // on the queue, not when it is posted.
  session_.queue().async([session = task_->session().shared_from_this(), event = std::move(event)] {
    event(session->delegate_);
  });
}

CURL* HttpTaskWorker::prepare() {
  easy_.reset(curl_easy_init());
  CURL* easy = easy_.get();
  if (!easy) return nullptr;
  const HttpRequest& request = transfer_->request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  // Only HTTPS, for the request and for any redirect target.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // Worker threads must not get curl's signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The body arrives as the server sent it, without content decoding.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // A proxy's CONNECT reply never reaches onHeader, so the first status line it sees is the
  // server's.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
  // curl loads no CA file itself; the connection gets the shared store (verification stays on).
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &configuration_.trustedCaFile);
  for (const auto& entry : configuration_.connectTo) append(connectTo_, entry);
  if (!configuration_.connectTo.empty()) {
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_.get());
    // An empty proxy turns off any proxy, environment ones included, so the connect-to targets are
    // reached directly.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
  // The idle timeout bounds connecting; TIMEOUT_MS bounds the whole transfer.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(idleTimeout().count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(configuration_.timeoutIntervalForResource.count()));

  bool hasAccept = false, hasContentType = false;
  for (const auto& [name, value] : request.headerFields) {
    hasAccept |= sameFieldName(name, "Accept");
    hasContentType |= sameFieldName(name, "Content-Type");
    // "Name;" sends a field with an empty value; "Name:" would remove it.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    append(headers_, line);
  }
  // An empty "Name:" removes curl's own default, so without a given Accept or Content-Type none is
  // sent; "Expect:" keeps curl from waiting for 100 Continue before a body.
  if (!hasAccept) append(headers_, "Accept:");
  if (!hasContentType) append(headers_, "Content-Type:");
  append(headers_, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());

  // A GET with an empty body is plain; HEAD asks for no body; any other method, a GET with a body
  // too, sends the body: PUT with 10 bytes sets size 10 and method "PUT". curl does not copy
  // POSTFIELDS, so request.body must stay unchanged for the whole transfer.
  if (request.method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST")
      curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  // Every callback gets this worker, which must outlive the easy handle; run resets the handle
  // before the worker ends.
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  return easy;
}

std::optional<HttpError> HttpTaskWorker::perform() {
  CURL* easy = prepare();
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return HttpError{HttpError::Code::transport, "out of memory"};
  curl_multi_add_handle(multi.get(), easy);
  {
    std::lock_guard lock(transfer_->mutex);
    // Registered under the lock, so cancel either sees it or has already set cancelled before the
    // loop checks.
    transfer_->multi = multi.get();
  }
  // cancel() never wakes a multi handle that is gone, whatever way this function ends.
  ScopeExit forgetMulti([&] {
    std::lock_guard lock(transfer_->mutex);
    transfer_->multi = nullptr;
  });
  std::optional<CURLcode> result;
  bool timedOut = false;
  touch();
  while (!result && !transfer_->cancelled) {
    int running = 0;
    // Each pass drives curl, collects a finished result, checks the idle time, posts an overdue
    // chunk, then polls.
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued))
      if (message->msg == CURLMSG_DONE) result = message->data.result;
    if (result) break;
    const auto idle = std::chrono::steady_clock::now() - transfer_->lastActivity;
    if (idle >= idleTimeout()) {
      timedOut = true;
      break;
    }
    // A partial chunk waits at most kChunkDelay: progress keeps moving on slow links, and fast
    // ones do not wake the queue for every TLS record.
    const auto now = std::chrono::steady_clock::now();
    auto wait = idleTimeout() - idle;
    if (!transfer_->pending.empty()) {
      const auto due = transfer_->pendingSince + kChunkDelay;
      if (now >= due)
        flush();
      else
        wait = std::min<std::chrono::steady_clock::duration>(wait, due - now);
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    int ready = 0;
    // With a 30 s timeout and 29.9996 s idle the wait is 0.4 ms, rounded up to 1 ms; a partial
    // chunk 4 ms old cuts it to 6 ms. The 1000 ms cap rechecks cancel and idle at least each
    // second.
    curl_multi_poll(multi.get(), nullptr, 0,
                    static_cast<int>(std::clamp<int64_t>(milliseconds, 1, 1000)), &ready);
  }
  curl_multi_remove_handle(multi.get(), easy);
  // Success only when curl finished and no cancel came meanwhile; the last partial chunk is posted
  // before run posts the completion.
  if (result == CURLE_OK && !transfer_->cancelled) {
    flush();
    return std::nullopt;
  }
  // A cancelled or refused transfer drops its pending bytes.
  if (transfer_->cancelled || transfer_->refused)
    return HttpError{HttpError::Code::cancelled, "cancelled"};
  // Other failures still hand on what arrived before the error.
  flush();
  if (failed_) return HttpError{HttpError::Code::transport, "out of memory"};
  if (transfer_->bodyTooLarge)
    return HttpError{HttpError::Code::transport, "The response body is too large."};
  if (timedOut || result == CURLE_OPERATION_TIMEDOUT)
    return HttpError{HttpError::Code::timedOut, "timed out"};
  // result is set here: the loop leaves otherwise only by cancel or timeout, both handled above.
  // errorText_ holds curl's detailed message when it wrote one.
  std::string description = errorText_[0] ? errorText_ : curl_easy_strerror(*result);
  return HttpError{HttpError::Code::transport, description};
}

void HttpTaskWorker::run() {
  std::optional<HttpError> error;
  try {
    error = perform();
  } catch (...) {
    // Building the request or handing on a chunk ran out of memory; the task still completes.
    error = HttpError{HttpError::Code::transport, "out of memory"};
  }
  // The easy handle goes before the header lists it points to.
  easy_.reset();
  headers_.reset();
  connectTo_.reset();
  // Posted after every other event of this transfer.
  post([task = task_, transfer = transfer_, error](HttpSessionDelegate* delegate) {
    if (transfer->completion) {
      // Moved out, so it runs once and its captures are released when the event ends.
      HttpCompletion completion = std::move(transfer->completion);
      completion(std::move(transfer->collectedBody), std::move(transfer->collectedResponse), error);
    } else if (delegate) {
      delegate->didComplete(task->session(), *task, error);
    }
  });
}

void HttpTask::resume() {
  {
    std::lock_guard lock(transfer_->mutex);
    // A second resume does nothing.
    if (transfer_->resumed) return;
    transfer_->resumed = true;
  }
  try {
    // The thread holds the task, keeping it and its Transfer alive until the worker ends even if
    // the caller drops it.
    std::thread([task = shared_from_this()] {
      try {
        HttpTaskWorker worker(task, task->transfer_, *task->session_);
        worker.run();
      } catch (...) {
        // Not even the completion could be posted; the process goes on.
      }
    }).detach();
  } catch (...) {
    std::lock_guard lock(transfer_->mutex);
    // The thread did not start, so the flag is cleared and resume can be tried again.
    transfer_->resumed = false;
    throw;
  }
}

std::shared_ptr<HttpSession> HttpSession::create(HttpSessionConfiguration configuration,
                                                 HttpSessionDelegate* delegate, Queue& queue) {
  initializeCurlOnce();
  // Sessions are made owned by a shared_ptr, which shared_from_this in makeTask needs.
  return std::shared_ptr<HttpSession>(new HttpSession(std::move(configuration), delegate, queue));
}

HttpSession::HttpSession(HttpSessionConfiguration configuration, HttpSessionDelegate* delegate,
                         Queue& queue)
    : configuration_(std::move(configuration)), queue_(queue), delegate_(delegate) {}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request) {
  // A delegate-form task reports only through the delegate.
  if (!delegate_) throw std::logic_error("A delegate-form task needs a session delegate.");
  return makeTask(std::move(request), nullptr);
}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, HttpCompletion completion) {
  if (!completion) throw std::logic_error("A completion-form task needs a completion.");
  return makeTask(std::move(request), std::move(completion));
}

std::shared_ptr<HttpTask> HttpSession::makeTask(HttpRequest request, HttpCompletion completion) {
  std::lock_guard lock(mutex_);
  if (invalidated_) throw std::logic_error("The HTTP session was invalidated.");
  std::shared_ptr<HttpTask> task(
      new HttpTask(shared_from_this(), std::move(request), std::move(completion)));
  // Drops entries for tasks already destroyed, so the list grows only with live tasks.
  std::erase_if(tasks_, [](const auto& weak) { return weak.expired(); });
  tasks_.push_back(task);
  return task;
}

// Only stops new tasks; running ones complete and report as usual.
void HttpSession::finishTasksAndInvalidate() {
  std::lock_guard lock(mutex_);
  invalidated_ = true;
}

void HttpSession::invalidateAndCancel() {
  std::vector<std::weak_ptr<HttpTask>> tasks;
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
    // Takes the list under the lock and cancels outside it.
    tasks.swap(tasks_);
  }
  // Events run after this see a null delegate and make no delegate calls; completion-form tasks
  // still get their completion.
  delegate_ = nullptr;
  for (auto& weak : tasks)
    if (auto task = weak.lock()) task->cancel();
}

}  // namespace kiv::platform
