#pragma once
#include <openssl/ssl.h>

#include <string>

#include "tools/telemetry_collector/event_log.h"

namespace kiv::collector {

// One HTTP request as the collector reads it.
struct CollectorRequest {
  std::string method;
  std::string path;
  std::string contentType;
  std::string body;
};

struct CollectorAnswer {
  int status = 404;
  std::string body;  // JSON
};

// What the service answers: a POST of one JSON event with an "event_id" string to
// /v2/telemetry/events is stored, then acknowledged with 202 and the durable receipt; anything
// else is refused and stores nothing.
CollectorAnswer answer(const CollectorRequest& request, EventLog& log);

// Serves one TLS connection: one request, one answer, then the connection closes. Reads and
// writes give up after the socket's time-outs. Returns a one-line summary for the log.
std::string serveConnection(SSL_CTX* context, int socket, EventLog& log);

}  // namespace kiv::collector
