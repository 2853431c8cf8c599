/*
 * Maps how a transfer ended to the error its completion reports. Reasons that carry a description
 * pass it on, and the others get a fixed message.
 */
#include "net/http_transfer_end.h"

namespace kiv::net {

std::optional<HttpError> HttpTransferEnd::error(bool skippedByQueue) const {
  using Code = HttpError::Code;
  switch (reason) {
    case Reason::completed:
      if (!skippedByQueue) return std::nullopt;
      return HttpError{Code::cancelled, "cancelled"};
    case Reason::cancelled:
    case Reason::refused:
      return HttpError{Code::cancelled, "cancelled"};
    case Reason::outOfMemory:
      return HttpError{Code::transport, "out of memory"};
    case Reason::bodyTooLarge:
      return HttpError{Code::transport, "The response body is too large."};
    case Reason::timedOut:
      return HttpError{Code::timedOut, "timed out"};
    case Reason::malformedResponse:
      return HttpError{Code::malformedResponse, description};
    case Reason::transport:
      return HttpError{Code::transport, description};
  }
  // Reached only for a value outside the listed reasons; it reports a transport failure with the
  // description.
  return HttpError{Code::transport, description};
}

}  // namespace kiv::net
