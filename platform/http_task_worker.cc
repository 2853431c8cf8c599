#include "platform/http_task_worker.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/http_header_text.h"
#include "platform/http_trust_store.h"
#include "platform/scope_exit.h"

namespace kiv::platform {

namespace {

void append(std::unique_ptr<curl_slist, CurlDeleter>& list, const std::string& line) {
  curl_slist* longer = curl_slist_append(list.get(), line.c_str());
  if (!longer) throw std::bad_alloc();
  list.release();
  list.reset(longer);
}

constexpr auto kChunkDelay = std::chrono::milliseconds(10);

bool isRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

bool HttpTaskWorker::header(std::string_view line) {
  touch();
  if (transfer_->decided) return true;  // trailers
  if (line.starts_with("HTTP/")) {
    transfer_->response = HttpResponse{};
    size_t space = line.find(' ');
    if (space != std::string_view::npos)
      transfer_->response.statusCode = std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return true;
  }
  if (trimmed(line).empty()) {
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
  transfer_->decided = true;
  char* url = nullptr;
  curl_easy_getinfo(easy_.get(), CURLINFO_EFFECTIVE_URL, &url);
  if (url) transfer_->response.url = url;
  HttpResponse response = transfer_->response;
  if (isRedirection(response.statusCode) && response.valueForHeaderField("Location")) {
    post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
      if (delegate && !transfer->cancelled)
        delegate->willPerformRedirection(task->session(), *task, response);
    });
  }
  // A task cancelled while these events waited in the queue gets no callback but didComplete.
  post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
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
  transfer_->changed.wait(lock, [&] { return transfer_->answer || transfer_->cancelled; });
  touch();
  if (transfer_->answer == true && !transfer_->cancelled) return true;
  transfer_->refused = true;
  return false;
}

bool HttpTaskWorker::body(std::string_view data) {
  touch();
  if (transfer_->cancelled) return false;
  const auto& maximum = transfer_->request.maximumBodySize;
  if (maximum && data.size() > *maximum - transfer_->bodyBytes) {
    transfer_->bodyTooLarge = true;
    return false;
  }
  transfer_->bodyBytes += data.size();
  if (transfer_->pending.empty()) {
    transfer_->pendingSince = transfer_->lastActivity;
    if (transfer_->pending.capacity() < configuration_.maximumChunkSize) reuseBuffer();
    // Room for a full chunk and one more write, so appending never reallocates.
    transfer_->pending.reserve(configuration_.maximumChunkSize + CURL_MAX_WRITE_SIZE);
  }
  transfer_->pending.append(data);
  if (transfer_->pending.size() < configuration_.maximumChunkSize) return true;
  flush();
  // Bounded memory: wait while the queue has not consumed the earlier chunks. Only a flush adds
  // bytes in flight, so only a flush needs the check.
  const size_t limit = 4 * configuration_.maximumChunkSize;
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
  transfer_->pending = std::string();
  const size_t size = chunk.size();
  {
    std::lock_guard lock(transfer_->mutex);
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
    transfer->bytesInFlight -= chunk.size();
    // The buffer goes back to the worker, which fills it again instead of allocating.
    chunk.clear();
    transfer->spareBuffers.push_back(std::move(chunk));
    transfer->changed.notify_all();
  });
}

void HttpTaskWorker::post(std::function<void(HttpSessionDelegate*)> event) {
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
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useTrustStore);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &configuration_.trustedCaFile);
  for (const auto& entry : configuration_.connectTo) append(connectTo_, entry);
  if (!configuration_.connectTo.empty()) {
    curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo_.get());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
  }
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
  return easy;
}

std::optional<HttpError> HttpTaskWorker::perform() {
  CURL* easy = prepare();
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!easy || !multi) return HttpError{HttpError::Code::transport, "out of memory"};
  curl_multi_add_handle(multi.get(), easy);
  {
    std::lock_guard lock(transfer_->mutex);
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
    curl_multi_poll(multi.get(), nullptr, 0,
                    static_cast<int>(std::clamp<int64_t>(milliseconds, 1, 1000)), &ready);
  }
  curl_multi_remove_handle(multi.get(), easy);
  if (result == CURLE_OK && !transfer_->cancelled) {
    flush();
    return std::nullopt;
  }
  if (transfer_->cancelled || transfer_->refused)
    return HttpError{HttpError::Code::cancelled, "cancelled"};
  flush();
  if (failed_) return HttpError{HttpError::Code::transport, "out of memory"};
  if (transfer_->bodyTooLarge)
    return HttpError{HttpError::Code::transport, "The response body is too large."};
  if (timedOut || result == CURLE_OPERATION_TIMEDOUT)
    return HttpError{HttpError::Code::timedOut, "timed out"};
  std::string description = errorText_[0] ? errorText_ : curl_easy_strerror(*result);
  // curl refuses a header it cannot parse (a Content-Length of "abc", "-1" or "") itself, before
  // the response reaches the header callback's decision.
  if (result == CURLE_WEIRD_SERVER_REPLY && !transfer_->decided)
    return HttpError{HttpError::Code::malformedResponse, description};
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
  easy_.reset();
  headers_.reset();
  connectTo_.reset();
  post([task = task_, transfer = transfer_, error](HttpSessionDelegate* delegate) {
    if (transfer->completion) {
      HttpCompletion completion = std::move(transfer->completion);
      completion(std::move(transfer->collectedBody), std::move(transfer->collectedResponse), error);
    } else if (delegate) {
      delegate->didComplete(task->session(), *task, error);
    }
  });
}

}  // namespace kiv::platform
