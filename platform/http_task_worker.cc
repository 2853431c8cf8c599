#include "platform/http_task_worker.h"

#include <cassert>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/check.h"
#include "platform/http_header_text.h"
#include "platform/http_trust_store.h"
#include "platform/network_thread.h"

namespace kiv::platform {

namespace {

void append(std::unique_ptr<curl_slist, CurlDeleter>& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::bad_alloc();
  list.release();
  list.reset(longer);
}

constexpr auto kChunkDelay = std::chrono::milliseconds(10);

// The host of url as curl reads it; empty when it has none, which fails the TLS set-up.
std::string urlHost(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (!handle) throw std::bad_alloc();
  char* host = nullptr;
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK)
    return "";
  std::string text(host);
  curl_free(host);
  return text;
}

bool isRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

using State = HttpTaskWorker::State;

bool isLegal(State from, State to) {
  switch (from) {
    case State::queued:
      return to == State::receivingHeader || to == State::finished;
    case State::receivingHeader:
      return to == State::awaitingAnswer || to == State::finished;
    case State::awaitingAnswer:
      return to == State::receivingBody || to == State::finished;
    case State::receivingBody:
      return to == State::throttled || to == State::finished;
    case State::throttled:
      return to == State::receivingBody || to == State::finished;
    case State::finished:
      return false;
  }
  return false;
}

}  // namespace

void HttpTaskWorker::cancelFromQueue(Transfer& transfer) {
  transfer.cancelled = true;
  NetworkThread::shared().wake();
}

HttpTaskWorker::HttpTaskWorker(std::shared_ptr<HttpTask> task, HttpSession& session)
    : task_(std::move(task)),
      transfer_(task_->transfer_),
      session_(session),
      configuration_(session.configuration()) {}

HttpTaskWorker::~HttpTaskWorker() = default;

void HttpTaskWorker::setState(State next) {
  assert(NetworkThread::shared().isCurrent() || state_ == State::queued);
  KIV_CHECK(isLegal(state_, next), "illegal HTTP transfer state change");
  state_ = next;
}

std::chrono::milliseconds HttpTaskWorker::idleTimeout() const {
  auto timeout = configuration_.timeoutIntervalForRequest;
  if (transfer_->request.timeout) timeout = std::min(timeout, *transfer_->request.timeout);
  return timeout;
}

size_t HttpTaskWorker::onHeader(char* data, size_t size, size_t count, void* self) noexcept {
  auto* worker = static_cast<HttpTaskWorker*>(self);
  try {
    return worker->header(std::string_view(data, size * count)) ? size * count : 0;
  } catch (...) {  // C boundary: curl gets its error value, the transfer ends as failed
    worker->failed_ = true;
    return 0;
  }
}

size_t HttpTaskWorker::onBody(char* data, size_t size, size_t count, void* self) noexcept {
  auto* worker = static_cast<HttpTaskWorker*>(self);
  try {
    return worker->body(std::string_view(data, size * count));
  } catch (...) {  // C boundary: curl gets its error value, the transfer ends as failed
    worker->failed_ = true;
    return 0;
  }
}

int HttpTaskWorker::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t,
                               curl_off_t uploaded) noexcept {
  auto* worker = static_cast<HttpTaskWorker*>(self);
  if (uploaded != worker->lastUploaded_) {
    worker->lastUploaded_ = uploaded;
    worker->touch();
  }
  return worker->transfer_->cancelled ? 1 : 0;
}

bool HttpTaskWorker::header(std::string_view line) {
  touch();
  if (state_ != State::receivingHeader) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    response_ = HttpResponse{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
      response_.statusCode = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return true;
  }
  if (trimmed(line).empty()) {
    if (response_.statusCode >= 100 && response_.statusCode < 200)
      return true;  // an interim response; the final one follows
    decide();
    return true;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos) return true;
  response_.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimmed(line.substr(colon + 1))));
  return true;
}

// Hands the response to the queue; the body waits for the answer (see body()).
void HttpTaskWorker::decide() {
  setState(State::awaitingAnswer);
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  if (url) response_.url = url;
  const HttpResponse& response = response_;
  if (isRedirection(response.statusCode) && response.valueForHeaderField("Location")) {
    post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
      if (!delegate || transfer->cancelled) return;
      try {
        delegate->willPerformRedirection(task->session(), *task, response);
      } catch (...) {  // a delegate's failure is a value: it cancels its task
        cancelFromQueue(*transfer);
      }
    });
  }
  // A completion-form task takes every response: its body need not wait for the queue.
  if (transfer_->completion) {
    std::lock_guard lock(transfer_->mutex);
    transfer_->answer = true;
  }
  // A task cancelled while these events waited in the queue gets no callback but didComplete.
  post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
    bool allow = !transfer->cancelled;
    try {
      if (allow && transfer->completion)
        transfer->collectedResponse = response;
      else if (allow)
        allow = delegate && delegate->didReceiveResponse(task->session(), *task, response);
    } catch (...) {  // a delegate's failure is a value: it refuses the response
      allow = false;
    }
    if (transfer->completion) return;
    {
      std::lock_guard lock(transfer->mutex);
      transfer->answer = allow;
    }
    NetworkThread::shared().wake();
  });
}

size_t HttpTaskWorker::body(std::string_view data) {
  touch();
  if (transfer_->cancelled) return 0;
  if (state_ == State::awaitingAnswer) {
    std::optional<bool> answer;
    {
      std::lock_guard lock(transfer_->mutex);
      answer = transfer_->answer;
    }
    if (!answer) {
      // curl keeps this data and hands it again once service() resumes the transfer.
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    if (!*answer) {
      refused_ = true;
      return 0;
    }
    setState(State::receivingBody);
  }
  if (state_ != State::receivingBody) return 0;
  {
    // Bounded memory: no more data while the queue has not consumed the earlier chunks.
    std::lock_guard lock(transfer_->mutex);
    if (transfer_->bytesInFlight > inFlightLimit()) {
      setState(State::throttled);
      paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
  }
  const auto& maximum = transfer_->request.maximumBodySize;
  if (maximum && data.size() > *maximum - bodyBytes_) {
    bodyTooLarge_ = true;
    return 0;
  }
  bodyBytes_ += data.size();
  if (pending_.empty()) {
    pendingSince_ = lastActivity_;
    if (pending_.capacity() < configuration_.maximumChunkSize) reuseBuffer();
    // Room for a full chunk and one more write, so appending never reallocates.
    pending_.reserve(configuration_.maximumChunkSize + CURL_MAX_WRITE_SIZE);
  }
  pending_.append(data);
  if (pending_.size() >= configuration_.maximumChunkSize) flush();
  return data.size();
}

void HttpTaskWorker::reuseBuffer() {
  std::lock_guard lock(transfer_->mutex);
  if (!transfer_->spareBuffers.empty()) {
    pending_ = std::move(transfer_->spareBuffers.back());
    transfer_->spareBuffers.pop_back();
  }
}

void HttpTaskWorker::flush() {
  if (pending_.empty()) return;
  std::string chunk = std::move(pending_);
  pending_ = std::string();
  const size_t size = chunk.size();
  {
    std::lock_guard lock(transfer_->mutex);
    transfer_->bytesInFlight += size;
  }
  // The chunk's bytes stay in flight until the chunk is gone, on whatever thread that happens.
  HttpChunk::Release release = [transfer = transfer_, limit = inFlightLimit()](std::string buffer) {
    bool relieved = false;
    {
      std::lock_guard lock(transfer->mutex);
      relieved = transfer->bytesInFlight > limit;
      transfer->bytesInFlight -= buffer.size();
      relieved = relieved && transfer->bytesInFlight <= limit;
      // The buffer goes back to the worker, which fills it again instead of allocating.
      buffer.clear();
      try {
        transfer->spareBuffers.push_back(std::move(buffer));
      } catch (const std::bad_alloc&) {
      }
    }
    if (relieved) NetworkThread::shared().wake();
  };
  post([task = task_, transfer = transfer_,
        chunk = std::make_shared<HttpChunk>(std::move(chunk), std::move(release))](
           HttpSessionDelegate* delegate) mutable {
    if (transfer->cancelled) return;
    try {
      if (transfer->completion)
        transfer->collectedBody += chunk->bytes();
      else if (delegate)
        delegate->didReceiveData(task->session(), *task, std::move(*chunk));
    } catch (...) {  // a delegate's failure is a value: it cancels its task
      cancelFromQueue(*transfer);
    }
  });
}

void HttpTaskWorker::post(std::function<void(HttpSessionDelegate*)> event) {
  session_.queue().async([session = task_->session().shared_from_this(), event = std::move(event)] {
    event(session->delegate_);
  });
}

void HttpTaskWorker::prepare() {
  easy_.reset(curl_easy_init());
  CURL* easy = easy_.get();
  if (!easy) throw std::bad_alloc();
  const HttpRequest& request = transfer_->request;
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText_);
  // curl loads no CA file itself; the connection gets the shared store (verification stays on).
  curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  peer_ = {configuration_.trustedCaFile, urlHost(request.url)};
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, prepareTlsContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &peer_);
  for (const auto& entry : configuration_.connectTo) append(connectTo_, entry);
  // Through a proxy, the connect-to address is what the tunnel is asked for.
  if (!configuration_.connectTo.empty())
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_.get());
  proxy_.applyTo(easy);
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
  if (!hasAccept) append(headers_, "Accept:");
  if (!hasContentType) append(headers_, "Content-Type:");
  append(headers_, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers_.get());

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
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // Sessions share nothing: no connection or TLS session outlives its transfer.
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  // The multi handle's cached CA store would carry one session's extra CA into another's.
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, this);
}

CURL* HttpTaskWorker::begin(CURLM* multi) noexcept {
  try {
    if (transfer_->cancelled) {
      cancel(nullptr);
      return nullptr;
    }
    if (proxyFailure_) {
      finish(nullptr, *proxyFailure_);
      return nullptr;
    }
    prepare();
    if (curl_multi_add_handle(multi, easy_.get()) != CURLM_OK) throw std::bad_alloc();
    setState(State::receivingHeader);
    touch();
    return easy_.get();
  } catch (const std::bad_alloc&) {
    // Building the request ran out of memory; the task still completes.
    finish(nullptr, HttpError{HttpError::Code::transport, "out of memory"});
    return nullptr;
  }
}

bool HttpTaskWorker::service(CURLM* multi, Clock::time_point& wakeBy) noexcept {
  if (state_ == State::finished) return true;
  if (transfer_->cancelled) {
    cancel(multi);
    return true;
  }
  try {
    std::optional<bool> answer;
    size_t inFlight = 0;
    {
      std::lock_guard lock(transfer_->mutex);
      answer = transfer_->answer;
      inFlight = transfer_->bytesInFlight;
    }
    const bool resume = (state_ == State::awaitingAnswer && answer == true) ||
                        (state_ == State::throttled && inFlight <= inFlightLimit());
    if (state_ == State::awaitingAnswer && answer == false) {
      refused_ = true;
      finish(multi, HttpError{HttpError::Code::cancelled, "cancelled"});
      return true;
    }
    if (resume) {
      setState(State::receivingBody);
      touch();
      if (paused_) {
        paused_ = false;
        // Hands the kept data to onBody at once; a refusal there ends the transfer here, since
        // curl does not report it again.
        const CURLcode resumed = curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
        if (resumed != CURLE_OK) {
          finish(multi, errorOf(resumed));
          return true;
        }
      }
    }
    const auto now = Clock::now();
    // The idle clock runs only while the transfer waits on the network, not on the queue.
    if (state_ == State::receivingHeader || state_ == State::receivingBody) {
      const auto deadline = lastActivity_ + idleTimeout();
      if (now >= deadline) {
        flush();
        finish(multi, HttpError{HttpError::Code::timedOut, "timed out"});
        return true;
      }
      wakeBy = std::min(wakeBy, deadline);
    }
    // A partial chunk waits at most kChunkDelay: progress keeps moving on slow links, and fast
    // ones do not wake the queue for every TLS record.
    if (!pending_.empty()) {
      const auto due = pendingSince_ + kChunkDelay;
      if (now >= due)
        flush();
      else
        wakeBy = std::min(wakeBy, due);
    }
    return false;
  } catch (const std::bad_alloc&) {  // the only failure here: the transfer ends with it
    finish(multi, HttpError{HttpError::Code::transport, "out of memory"});
    return true;
  }
}

void HttpTaskWorker::end(CURLM* multi, CURLcode result) noexcept {
  if (state_ == State::finished) return;
  std::optional<HttpError> error;
  try {
    error = errorOf(result);
  } catch (const std::bad_alloc&) {  // the only failure here: the transfer ends with it
    error = HttpError{HttpError::Code::transport, "out of memory"};
  }
  finish(multi, std::move(error));
}

std::optional<HttpError> HttpTaskWorker::errorOf(CURLcode result) {
  if (result == CURLE_OK && !transfer_->cancelled) {
    flush();
    return std::nullopt;
  }
  if (transfer_->cancelled || refused_) return HttpError{HttpError::Code::cancelled, "cancelled"};
  flush();
  if (failed_) return HttpError{HttpError::Code::transport, "out of memory"};
  if (bodyTooLarge_)
    return HttpError{HttpError::Code::transport, "The response body is too large."};
  if (result == CURLE_OPERATION_TIMEDOUT) return HttpError{HttpError::Code::timedOut, "timed out"};
  std::string description = errorText_[0] ? errorText_ : curl_easy_strerror(result);
  // curl refuses a header it cannot parse (a Content-Length of "abc", "-1" or "") itself, before
  // the response reaches the header callback's decision.
  if (result == CURLE_WEIRD_SERVER_REPLY && state_ == State::receivingHeader)
    return HttpError{HttpError::Code::malformedResponse, description};
  return HttpError{HttpError::Code::transport, description};
}

void HttpTaskWorker::cancel(CURLM* multi) noexcept {
  if (state_ == State::finished) return;
  finish(multi, HttpError{HttpError::Code::cancelled, "cancelled"});
}

void HttpTaskWorker::finish(CURLM* multi, std::optional<HttpError> error) noexcept {
  if (easy_ && multi && state_ != State::queued) curl_multi_remove_handle(multi, easy_.get());
  easy_.reset();
  headers_.reset();
  connectTo_.reset();
  setState(State::finished);
  // A completion that cannot be posted would leave its owner waiting for ever: noexcept ends the
  // process instead.
  post([task = task_, transfer = transfer_, error](HttpSessionDelegate* delegate) mutable {
    {
      // Refused before any body came, or cancelled while its last events waited in the queue:
      // the transfer may have ended well, but not for the queue, which skipped the rest.
      std::lock_guard lock(transfer->mutex);
      if (!error && (transfer->answer == false || transfer->cancelled))
        error = HttpError{HttpError::Code::cancelled, "cancelled"};
    }
    try {
      if (transfer->completion) {
        HttpCompletion completion = std::move(transfer->completion);
        completion(std::move(transfer->collectedBody), std::move(transfer->collectedResponse),
                   error);
      } else if (delegate) {
        delegate->didComplete(task->session(), *task, error);
      }
    } catch (...) {  // a delegate's failure is a value: the transfer is over either way
    }
  });
}

}  // namespace kiv::platform
