#pragma once
// Internal to the HTTP session: back-pressure of one transfer's body.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_session.h"

namespace kiv::net {

// Cuts the body into chunks of at most chunkSize bytes. A chunk's bytes stay in flight until
// the chunk is destroyed, on whatever thread; while more than four chunks' worth is in flight
// the transfer must wait, so memory stays bounded however slowly chunks are consumed. A
// destroyed chunk's buffer comes back to be filled again. Every member runs on the network
// thread.
class HttpBodyFlow {
 public:
  using Clock = std::chrono::steady_clock;

  explicit HttpBodyFlow(size_t chunkSize);

  // True while more than the limit is in flight: no more data may be taken.
  bool full() const;
  // Appends to the pending chunk; true once it holds chunkSize bytes or more.
  bool append(std::string_view data, Clock::time_point now);
  bool hasPending() const { return !pending_.empty(); }
  // When the pending chunk's first byte came.
  Clock::time_point pendingSince() const { return pendingSince_; }
  // The pending bytes as a chunk, counted in flight until destroyed; hasPending() must be true.
  HttpChunk take();

 private:
  // Shared with the chunks, which may outlive the flow.
  struct Shared {
    std::mutex mutex;  // guards the two fields below
    size_t inFlight = 0;
    std::vector<std::string> spareBuffers;  // destroyed chunks' buffers, emptied for reuse
  };

  size_t limit() const { return 4 * chunkSize_; }

  const size_t chunkSize_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::string pending_;
  Clock::time_point pendingSince_;
};

}  // namespace kiv::net
