/*
 * Runs every transfer on one thread driving a single curl multi handle. start pushes workers into
 * inbox_ under mutex_, creating the thread and handle on first use, and wakes curl's poll. Each
 * round of run takes the arrivals, performs, ends finished handles, lets workers service their
 * deadlines and polls for the wait service returns. shutdown sets stopping_, wakes the loop and
 * joins it.
 */
#include "net/network_thread.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>
#include <utility>

#include "net/http_task_worker.h"
#include "platform/no_destructor.h"
#include "platform/tasks/queue.h"

namespace kiv::net {

namespace {
// Set only by run, so isCurrent is true on the network thread alone.
thread_local bool onNetworkThread = false;
// Upper bound on each poll, so every worker is serviced about once a second even when curl reports
// nothing.
constexpr auto kLongestWait = std::chrono::milliseconds(1000);
constexpr auto kFailedPollPause = std::chrono::milliseconds(20);
}  // namespace

NetworkThread& NetworkThread::shared() {
  static platform::NoDestructor<NetworkThread> thread;
  // Runs once, on the first call: shutdown is registered with the stop of the background threads.
  [[maybe_unused]] static const bool stoppable =
      (platform::onBackgroundThreadsStop([] { thread->shutdown(); }), true);
  return *thread;
}

bool NetworkThread::isCurrent() const {
  return onNetworkThread;
}

void NetworkThread::start(std::shared_ptr<HttpTaskWorker> worker) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      if (!thread_.joinable()) {
        std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
        if (!multi) throw std::bad_alloc();
        // The thread reads multi_ under the lock held here.
        thread_ = std::thread([this] { run(); });
        multi_ = std::move(multi);
      }
      inbox_.push_back(worker);
      // Breaks a curl_multi_poll already waiting, so the new worker is taken up in the next round.
      curl_multi_wakeup(multi_.get());
      return;
    }
  } catch (const std::bad_alloc&) {  // no memory: this transfer fails
    worker->stop(nullptr, {HttpTransferEnd::Reason::outOfMemory});
    return;
  } catch (const std::system_error&) {  // no thread: this transfer fails
    worker->stop(nullptr, {HttpTransferEnd::Reason::transport, "no thread"});
    return;
  }
  // Reached only when stopping_ was set: the worker is cancelled instead of queued.
  worker->cancel(nullptr);
}

void NetworkThread::wake() {
  std::lock_guard lock(mutex_);
  if (multi_) curl_multi_wakeup(multi_.get());
}

void NetworkThread::shutdown() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (multi_) curl_multi_wakeup(multi_.get());
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  thread.join();
  std::lock_guard lock(mutex_);
  // Freed only after the join, since run keeps using its own copy of the pointer until it exits.
  multi_.reset();
}

void NetworkThread::run() {
  onNetworkThread = true;
  ::pthread_setname_np(::pthread_self(), "kiv-network");
  // multi_ changes only once this thread has been joined.
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(mutex_);
    multi = multi_.get();
  }
  for (;;) {
    std::vector<std::shared_ptr<HttpTaskWorker>> arrived;
    bool stopping = false;
    {
      std::lock_guard lock(mutex_);
      arrived.swap(inbox_);
      stopping = stopping_;
    }
    // Workers that arrived with the stop are cancelled here; those already running are cancelled
    // after the loop.
    if (stopping) {
      for (auto& worker : arrived) worker->cancel(nullptr);
      break;
    }
    for (auto& worker : arrived)
      if (CURL* easy = worker->begin(multi)) running_.emplace(easy, std::move(worker));

    int active = 0;
    if (const CURLMcode performed = curl_multi_perform(multi, &active); performed != CURLM_OK)
      failAll(multi, "curl_multi_perform", performed);
    // Results are copied out before any worker ends, since a message from curl_multi_info_read is
    // valid only until its handle leaves the multi handle.
    std::vector<std::pair<CURL*, CURLcode>> done;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued))
      if (message->msg == CURLMSG_DONE)
        done.emplace_back(message->easy_handle, message->data.result);
    for (auto [easy, result] : done) end(multi, easy, result);

    const auto wait = service(multi);
    if (const CURLMcode polled =
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
        polled != CURLM_OK) {
      failAll(multi, "curl_multi_poll", polled);
      // A poll that keeps failing must not spin: wait a little before the next round.
      std::this_thread::sleep_for(kFailedPollPause);
    }
  }
  // Every transfer still running when the loop stops is cancelled and dropped before the thread
  // exits.
  for (auto& [easy, worker] : running_) worker->cancel(multi);
  running_.clear();
}

std::chrono::milliseconds NetworkThread::service(CURLM* multi) {
  auto wakeBy = HttpTaskWorker::Clock::now() + kLongestWait;
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->second->service(multi, wakeBy))
      it = running_.erase(it);
    else
      ++it;
  }
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(wakeBy - HttpTaskWorker::Clock::now());
  // A deadline 0.4 ms away rounds up to 1 ms, one already past clamps to 1 ms, and none within a
  // second leaves 1000 ms.
  return std::clamp(wait, std::chrono::milliseconds(1), kLongestWait);
}

void NetworkThread::end(CURLM* multi, CURL* easy, CURLcode result) {
  auto it = running_.find(easy);
  // A handle missing from running_ was already removed, for instance by failAll after a failed
  // perform in the same round.
  if (it == running_.end()) return;
  it->second->done(multi, result);
  running_.erase(it);
}

void NetworkThread::failAll(CURLM* multi, const char* what, CURLMcode code) {
  // Built without allocating, so the failure itself cannot throw here.
  char description[160];
  std::snprintf(description, sizeof description, "The network loop failed (%s: %s).", what,
                curl_multi_strerror(code));
  for (auto& [easy, worker] : running_) {
    try {
      worker->stop(multi, {HttpTransferEnd::Reason::transport, description});
    } catch (const std::bad_alloc&) {  // the description did not fit: the transfer still ends
      worker->stop(multi, {HttpTransferEnd::Reason::outOfMemory});
    }
  }
  running_.clear();
}

}  // namespace kiv::net
