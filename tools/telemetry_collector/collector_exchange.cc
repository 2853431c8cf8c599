/*
 * Handles one HTTP request over TLS for the telemetry service. serveConnection completes the
 * handshake, then readRequest pulls the head and a Content-Length body into a CollectorRequest.
 * answer then picks the status and stores the event in the EventLog, and the reply goes out with
 * Connection: close. Storing happens before the 202 receipt is built, so no receipt is sent for an
 * event the log failed to store.
 */
#include "tools/telemetry_collector/collector_exchange.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <memory>

namespace kiv::collector {

namespace {

// 64 KiB bounds both the head, while waiting for its blank line, and the body.
constexpr size_t kLargestRequest = 64 * 1024;

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trimmed(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  // A trailing \r is removed as well; when begin is npos the text is all blanks and end is not
  // used.
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Reads the head and a body of Content-Length bytes; false on a broken or oversized request.
bool readRequest(SSL* ssl, CollectorRequest& request) {
  std::string data;
  char buffer[16384];
  size_t headEnd;
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    // The size is checked before appending, so the head may reach about 64 KiB plus one 16 KiB
    // read before the request is refused; a closed connection or a read error also fails.
    if (n <= 0 || data.size() > kLargestRequest) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, headEnd);
  size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  size_t space = requestLine.find(' ');
  // "POST /v2/telemetry/events HTTP/1.1" gives method POST and path /v2/telemetry/events; a
  // request line with fewer than two spaces is refused.
  size_t space2 = requestLine.find(' ', space + 1);
  if (space == std::string::npos || space2 == std::string::npos) return false;
  request.method = requestLine.substr(0, space);
  request.path = requestLine.substr(space + 1, space2 - space - 1);
  size_t contentLength = 0;
  while (lineEnd != std::string::npos) {
    size_t next = head.find("\r\n", lineEnd + 2);
    // For the last header line next is npos, and the substr length then runs to the end of head.
    const std::string line = head.substr(lineEnd + 2, next - lineEnd - 2);
    lineEnd = next;
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string name = lowercase(line.substr(0, colon));
    const std::string value = trimmed(line.substr(colon + 1));
    if (name == "content-type") request.contentType = value;
    if (name == "content-length") {
      // A limit of six digits keeps std::stoul far from overflow; 70000, for example, passes here
      // but is refused below as larger than 65536. A repeated header keeps its last value, and a
      // missing one means an empty body.
      if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos ||
          value.size() > 6)
        return false;
      contentLength = std::stoul(value);
    }
  }
  if (contentLength > kLargestRequest) return false;
  // Bytes that arrived with the head after the blank line start the body; resize then drops
  // anything read past Content-Length.
  request.body = data.substr(headEnd + 4);
  while (request.body.size() < contentLength) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  request.body.resize(contentLength);
  return true;
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 202:
      return "Accepted";
    case 400:
      return "Bad Request";
    case 405:
      return "Method Not Allowed";
    case 500:
      return "Internal Server Error";
    default:
      // 404 and any status not listed share this phrase.
      return "Not Found";
  }
}

}  // namespace

CollectorAnswer answer(const CollectorRequest& request, EventLog& log) {
  if (request.path != "/v2/telemetry/events") return {404, R"({"error":"not_found"})"};
  if (request.method != "POST") return {405, R"({"error":"method_not_allowed"})"};
  // Parsing without exceptions yields a discarded value on bad JSON; that value is not an object,
  // so the request gets 400. The content type must be exactly application/json apart from case, so
  // one with a parameter such as charset also gets 400.
  nlohmann::json event = nlohmann::json::parse(request.body, nullptr, false);
  if (lowercase(request.contentType) != "application/json" || !event.is_object() ||
      !event.contains("event_id") || !event["event_id"].is_string())
    return {400, R"({"accepted":false})"};
  try {
    // dump() without an indent writes one line, with newlines inside strings escaped, so each
    // event stays a single log line.
    log.append(event.dump());
  } catch (const std::exception&) {
    return {500, R"({"accepted":false})"};
  }
  nlohmann::json receipt = {
      {"event_id", event["event_id"]}, {"accepted", true}, {"receipt", "durably_received"}};
  return {202, receipt.dump()};
}

std::string serveConnection(SSL_CTX* context, int socket, EventLog& log) {
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
  // A failed handshake returns before anything is read.
  if (!ssl || SSL_set_fd(ssl.get(), socket) != 1 || SSL_accept(ssl.get()) != 1)
    return "TLS handshake failed";
  CollectorRequest request;
  if (!readRequest(ssl.get(), request)) return "unreadable request";
  CollectorAnswer reply = answer(request, log);
  std::string response =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
      "\r\nConnection: close\r\n\r\n" + reply.body;
  SSL_write(ssl.get(), response.data(), static_cast<int>(response.size()));
  SSL_shutdown(ssl.get());
  return request.method + " " + request.path + " " + std::to_string(reply.status);
}

}  // namespace kiv::collector
