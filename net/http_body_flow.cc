/*
 * Gathers a transfer's body into a pending buffer and hands it out as chunks. Each chunk's release
 * callback takes its bytes off the in-flight count and stores the buffer for reuse. That state
 * lives in a shared block each chunk captures, so release still works after the flow is gone.
 */
#include "net/http_body_flow.h"

#include <curl/curl.h>

#include <new>
#include <utility>

#include "net/network_thread.h"

namespace kiv::net {

HttpBodyFlow::HttpBodyFlow(size_t chunkSize) : chunkSize_(chunkSize) {}

bool HttpBodyFlow::full() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->inFlight > limit();
}

bool HttpBodyFlow::append(std::string_view data, Clock::time_point now) {
  if (pending_.empty()) {
    pendingSince_ = now;
    if (pending_.capacity() < chunkSize_) {
      std::lock_guard lock(shared_->mutex);
      // A spare buffer replaces the pending one only when the pending one is too small.
      if (!shared_->spareBuffers.empty()) {
        pending_ = std::move(shared_->spareBuffers.back());
        shared_->spareBuffers.pop_back();
      }
    }
    // Room for a full chunk and one more write of curl's, so appending never reallocates.
    pending_.reserve(chunkSize_ + CURL_MAX_WRITE_SIZE);
  }
  pending_.append(data);
  return pending_.size() >= chunkSize_;
}

HttpChunk HttpBodyFlow::take() {
  std::string bytes = std::exchange(pending_, std::string());
  HttpChunk::Release release = [shared = shared_, limit = limit()](std::string buffer) {
    bool relieved = false;
    {
      std::lock_guard lock(shared->mutex);
      // Wakes the network thread only when the count crosses from above the limit to at or below
      // it. With a 1 MB chunk size, 4.5 MB in flight less 1 MB wakes it.
      relieved = shared->inFlight > limit;
      shared->inFlight -= buffer.size();
      relieved = relieved && shared->inFlight <= limit;
      buffer.clear();
      try {
        shared->spareBuffers.push_back(std::move(buffer));
      } catch (const std::bad_alloc&) {  // expected under memory pressure: the buffer is freed
      }
    }
    if (relieved) NetworkThread::shared().wake();
  };
  const size_t size = bytes.size();
  HttpChunk chunk(std::move(bytes), std::move(release));
  std::lock_guard lock(shared_->mutex);
  shared_->inFlight += size;
  return chunk;
}

}  // namespace kiv::net
