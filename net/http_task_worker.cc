#include "net/http_task_worker.h"

#include <algorithm>
#include <new>
#include <string>

#include "net/network_thread.h"
#include "platform/check.h"

namespace kiv::net {

namespace {

constexpr auto kChunkDelay = std::chrono::milliseconds(10);

bool isRedirection(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A delegate callback that throws ends its task, from the queue.
void cancelFromQueue(std::atomic<bool>& cancelled) {
  cancelled = true;
  NetworkThread::shared().wake();
}

}  // namespace

HttpTaskWorker::HttpTaskWorker(std::shared_ptr<HttpTask> task, HttpSession& session)
    : task_(std::move(task)),
      transfer_(task_->transfer_),
      session_(session),
      configuration_(session.configuration()),
      flow_(configuration_.maximumChunkSize) {}

HttpTaskWorker::~HttpTaskWorker() = default;

void HttpTaskWorker::setPhase(Phase next) {
  KIV_CHECK(NetworkThread::shared().isCurrent() || phase_ == Phase::queued ||
                phase_ == Phase::resolvingProxy,
            "runs on the network thread once the proxy is known");
  bool legal = false;
  switch (phase_) {
    case Phase::queued:
      legal = next == Phase::resolvingProxy;
      break;
    case Phase::resolvingProxy:
      legal = next == Phase::receivingHeader || next == Phase::ended;
      break;
    case Phase::receivingHeader:
      legal = next == Phase::awaitingAnswer || next == Phase::ended;
      break;
    case Phase::awaitingAnswer:
      legal = next == Phase::receivingBody || next == Phase::ended;
      break;
    case Phase::receivingBody:
      legal = next == Phase::ended;
      break;
    case Phase::ended:
      break;
  }
  KIV_CHECK(legal, "illegal HTTP transfer phase change");
  phase_ = next;
}

std::chrono::milliseconds HttpTaskWorker::idleTimeout() const {
  auto timeout = configuration_.timeoutIntervalForRequest;
  if (transfer_->request.timeout) timeout = std::min(timeout, *transfer_->request.timeout);
  return timeout;
}

size_t HttpTaskWorker::onHeader(char* data, size_t size, size_t count, void* self) noexcept {
  auto* worker = static_cast<HttpTaskWorker*>(self);
  try {
    worker->header(std::string_view(data, size * count));
    return size * count;
  } catch (...) {  // C boundary: curl gets its error value, the transfer ends as out of memory
    return worker->stopWith(Reason::outOfMemory);
  }
}

size_t HttpTaskWorker::onBody(char* data, size_t size, size_t count, void* self) noexcept {
  auto* worker = static_cast<HttpTaskWorker*>(self);
  try {
    return worker->body(std::string_view(data, size * count));
  } catch (...) {  // C boundary: curl gets its error value, the transfer ends as out of memory
    return worker->stopWith(Reason::outOfMemory);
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

void HttpTaskWorker::header(std::string_view line) {
  touch();
  if (phase_ != Phase::receivingHeader) return;  // trailers
  if (transfer_->gate.readHeaderLine(line)) postResponse();
}

void HttpTaskWorker::postResponse() {
  setPhase(Phase::awaitingAnswer);
  HttpResponse& response = transfer_->gate.response();
  char* url = nullptr;
  curl_easy_getinfo(handle_->get(), CURLINFO_EFFECTIVE_URL, &url);
  if (url) response.url = url;
  if (isRedirection(response.statusCode) && response.valueForHeaderField("Location")) {
    post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
      if (!delegate || transfer->cancelled) return;
      try {
        delegate->willPerformRedirection(task->session(), *task, response);
      } catch (...) {  // a delegate's failure is a value: it cancels its task
        cancelFromQueue(transfer->cancelled);
      }
    });
  }
  // A completion-form task takes every response: its body need not wait for the queue.
  if (transfer_->completion) {
    transfer_->gate.answer(true);
    post([transfer = transfer_, response](HttpSessionDelegate*) {
      if (!transfer->cancelled) transfer->collectedResponse = response;
    });
    return;
  }
  // A task cancelled while these events waited in the queue gets no callback but didComplete.
  post([task = task_, transfer = transfer_, response](HttpSessionDelegate* delegate) {
    bool allow = false;
    try {
      allow = !transfer->cancelled && delegate &&
              delegate->didReceiveResponse(task->session(), *task, response);
    } catch (...) {  // a delegate's failure is a value: it refuses the response
      allow = false;
    }
    transfer->gate.answer(allow);
    NetworkThread::shared().wake();
  });
}

size_t HttpTaskWorker::body(std::string_view data) {
  touch();
  if (transfer_->cancelled) return 0;
  if (phase_ == Phase::awaitingAnswer) {
    switch (transfer_->gate.answer()) {
      case HttpResponseGate::Answer::pending:
        // curl keeps this data and hands it again once resumeIfDue() lets it go on.
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
      case HttpResponseGate::Answer::refused:
        return stopWith(Reason::refused);
      case HttpResponseGate::Answer::allowed:
        setPhase(Phase::receivingBody);
        break;
    }
  }
  if (phase_ != Phase::receivingBody) return 0;
  if (flow_.full()) {
    paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  const auto& maximum = transfer_->request.maximumBodySize;
  if (maximum && data.size() > *maximum - bodyBytes_) return stopWith(Reason::bodyTooLarge);
  bodyBytes_ += data.size();
  if (flow_.append(data, lastActivity_)) postChunk();
  return data.size();
}

size_t HttpTaskWorker::stopWith(Reason reason) {
  if (!stoppedBy_) stoppedBy_ = reason;
  return 0;
}

void HttpTaskWorker::postChunk() {
  post([task = task_, transfer = transfer_,
        chunk = std::make_shared<HttpChunk>(flow_.take())](HttpSessionDelegate* delegate) mutable {
    if (transfer->cancelled) return;
    try {
      if (transfer->completion)
        transfer->collectedBody += chunk->bytes();
      else if (delegate)
        delegate->didReceiveData(task->session(), *task, std::move(*chunk));
    } catch (...) {  // a delegate's failure is a value: it cancels its task
      cancelFromQueue(transfer->cancelled);
    }
  });
}

void HttpTaskWorker::post(std::function<void(HttpSessionDelegate*)> event) {
  session_.queue().async([session = task_->session().shared_from_this(), event = std::move(event)] {
    event(session->delegate_);
  });
}

CURL* HttpTaskWorker::begin(CURLM* multi) noexcept {
  if (transfer_->cancelled) {
    end(nullptr, {Reason::cancelled});
    return nullptr;
  }
  try {
    handle_.emplace(transfer_->request, configuration_, proxy_, idleTimeout());
    CURL* easy = handle_->get();
    setOption(easy, CURLOPT_HEADERFUNCTION, onHeader);
    setOption(easy, CURLOPT_HEADERDATA, this);
    setOption(easy, CURLOPT_WRITEFUNCTION, onBody);
    setOption(easy, CURLOPT_WRITEDATA, this);
    setOption(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    setOption(easy, CURLOPT_XFERINFODATA, this);
    setOption(easy, CURLOPT_NOPROGRESS, 0L);
    setOption(easy, CURLOPT_PRIVATE, this);
    if (curl_multi_add_handle(multi, easy) != CURLM_OK) throw std::bad_alloc();
    setPhase(Phase::receivingHeader);
    touch();
    return easy;
  } catch (const std::bad_alloc&) {  // building the request ran out of memory; it still ends
    end(nullptr, {Reason::outOfMemory});
    return nullptr;
  } catch (const CurlOptionRefused& refused) {  // not made as asked: nothing is sent
    HttpTransferEnd how{Reason::outOfMemory};
    try {
      how = {Reason::transport, std::string("The request could not be set up: ") + refused.what()};
    } catch (const std::bad_alloc&) {  // the transfer ends as out of memory
    }
    end(nullptr, std::move(how));
    return nullptr;
  }
}

bool HttpTaskWorker::service(CURLM* multi, Clock::time_point& wakeBy) noexcept {
  if (phase_ == Phase::ended) return true;
  if (transfer_->cancelled) {
    end(multi, {Reason::cancelled});
    return true;
  }
  if (!resumeIfDue(multi)) return true;
  const auto now = Clock::now();
  // The idle clock runs only while the transfer waits on the network, not on the queue.
  const bool waitsOnNetwork =
      phase_ == Phase::receivingHeader || (phase_ == Phase::receivingBody && !paused_);
  if (waitsOnNetwork) {
    const auto deadline = lastActivity_ + idleTimeout();
    if (now >= deadline) {
      end(multi, {Reason::timedOut});
      return true;
    }
    wakeBy = std::min(wakeBy, deadline);
  }
  // A partial chunk waits at most kChunkDelay: progress keeps moving on slow links, and fast
  // ones do not wake the queue for every TLS record.
  if (flow_.hasPending()) {
    const auto due = flow_.pendingSince() + kChunkDelay;
    if (now < due) {
      wakeBy = std::min(wakeBy, due);
    } else {
      try {
        postChunk();
      } catch (const std::bad_alloc&) {  // the only failure here: the transfer ends with it
        end(multi, {Reason::outOfMemory});
        return true;
      }
    }
  }
  return false;
}

bool HttpTaskWorker::resumeIfDue(CURLM* multi) {
  if (phase_ == Phase::awaitingAnswer) {
    const auto answer = transfer_->gate.answer();
    if (answer == HttpResponseGate::Answer::pending) return true;
    if (answer == HttpResponseGate::Answer::refused) {
      end(multi, {Reason::refused});
      return false;
    }
    setPhase(Phase::receivingBody);
    touch();
  } else if (phase_ == Phase::receivingBody && paused_ && !flow_.full()) {
    touch();
  } else {
    return true;
  }
  if (!paused_) return true;
  paused_ = false;
  // Hands the kept data to onBody at once; a stop there ends the transfer here, since curl does
  // not report it again.
  const CURLcode resumed = curl_easy_pause(handle_->get(), CURLPAUSE_CONT);
  if (resumed == CURLE_OK) return true;
  end(multi, endOf(resumed));
  return false;
}

void HttpTaskWorker::done(CURLM* multi, CURLcode result) noexcept {
  if (phase_ == Phase::ended) return;
  end(multi, endOf(result));
}

void HttpTaskWorker::stop(CURLM* multi, HttpTransferEnd how) noexcept {
  if (phase_ == Phase::ended) return;
  end(multi, std::move(how));
}

HttpTransferEnd HttpTaskWorker::endOf(CURLcode result) const noexcept {
  if (transfer_->cancelled) return {Reason::cancelled};
  if (stoppedBy_) return {*stoppedBy_};
  if (result == CURLE_OK) return {Reason::completed};
  if (result == CURLE_OPERATION_TIMEDOUT) return {Reason::timedOut};
  // curl refuses a header it cannot parse (a Content-Length of "abc", "-1" or "") itself, before
  // the response reaches the gate.
  const Reason reason = result == CURLE_WEIRD_SERVER_REPLY && phase_ == Phase::receivingHeader
                            ? Reason::malformedResponse
                            : Reason::transport;
  try {
    return {reason, handle_->errorText(result)};
  } catch (const std::bad_alloc&) {  // the only failure here: the transfer ends with it
    return {Reason::outOfMemory};
  }
}

void HttpTaskWorker::end(CURLM* multi, HttpTransferEnd how) noexcept {
  // What arrived before the end still goes to the queue, unless the queue no longer wants it.
  if (flow_.hasPending() && how.reason != Reason::cancelled && how.reason != Reason::refused) {
    try {
      postChunk();
    } catch (const std::bad_alloc&) {  // the only failure here: the transfer ends with it
      how = {Reason::outOfMemory};
    }
  }
  if (handle_ && multi) curl_multi_remove_handle(multi, handle_->get());
  handle_.reset();
  setPhase(Phase::ended);
  // A completion that cannot be posted would leave its owner waiting for ever: noexcept ends the
  // process instead.
  post([task = task_, transfer = transfer_, how = std::move(how)](HttpSessionDelegate* delegate) {
    // Refused, or cancelled while its last events waited here: the queue skipped the rest.
    const bool skipped =
        transfer->cancelled || transfer->gate.answer() == HttpResponseGate::Answer::refused;
    try {
      if (transfer->completion) {
        HttpCompletion completion = std::move(transfer->completion);
        completion(std::move(transfer->collectedBody), std::move(transfer->collectedResponse),
                   how.error(skipped));
      } else if (delegate) {
        delegate->didComplete(task->session(), *task, how.error(skipped));
      }
    } catch (...) {  // a delegate's failure is a value: the transfer is over either way
    }
  });
}

}  // namespace kiv::net
