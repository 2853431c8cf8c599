#pragma once
// Internal to the HTTP session: how one transfer ended, and the error its completion reports.
#include <optional>
#include <string>

#include "net/http_session.h"

namespace kiv::net {

// How one transfer ended, decided once on the network thread when it stops.
struct HttpTransferEnd {
  enum class Reason {
    completed,          // the whole response arrived
    cancelled,          // HttpTask::cancel, a delegate that threw, or shutdown
    refused,            // the queue answered no to the response
    outOfMemory,        // building the request or taking the response ran out of memory
    bodyTooLarge,       // the body passed the request's maximumBodySize
    timedOut,           // idle, the whole transfer or the proxy lookup took too long
    malformedResponse,  // curl refused a header that breaks HTTP; description says which
    transport,          // any other failure of curl or the proxy lookup; description says which
  };
  Reason reason = Reason::completed;
  std::string description;

  // The completion's error. A completed transfer whose last events the queue skipped (it
  // cancelled or refused the task after the network thread was done) reports cancelled.
  std::optional<HttpError> error(bool skippedByQueue) const;
};

}  // namespace kiv::net
