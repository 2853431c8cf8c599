/*
 * Serves HTTPS on an ephemeral loopback port so tests can script each answer and inspect each
 * request. An accept thread starts one thread per connection; each reads one request, records it,
 * asks the current handler for a ScriptedResponse and writes it, optionally throttled, stalled
 * until release, or cut short. State the connection threads touch lives in Shared, held by
 * shared_ptr and guarded by its mutex.
 */
#include "tests/support/https_test_server.h"

#include "platform/text/json.h"

#include <pthread.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "tests/support/test_certificates.h"

namespace kiv::testing {

namespace {

// Case-insensitive, as header field names are; strings of different lengths never match.
bool sameName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool hasField(const net::HttpHeaderFields& fields, std::string_view name) {
  return std::any_of(fields.begin(), fields.end(),
                     [&](const auto& field) { return sameName(field.first, name); });
}

}  // namespace

std::optional<std::string> RecordedRequest::headerField(std::string_view name) const {
  for (const auto& [field, value] : headerFields)
    if (sameName(field, name)) return value;
  return std::nullopt;
}

// Connection threads each hold a copy of the shared_ptr, so this state lives until the last of
// them ends.
struct HttpsTestServer::Shared {
  explicit Shared(TestCertificates::Options options) : certificates(options) {}
  TestCertificates certificates;
  SSL_CTX* context = nullptr;
  int listener = -1;
  std::mutex mutex;  // guards the fields below
  std::condition_variable changed;
  Handler handler;
  std::vector<RecordedRequest> requests;
  // A count rather than a flag: a stall waits for it to change from the value seen when its answer
  // began, so one release frees every answer stalled at that moment.
  uint64_t releases = 0;
  bool stopping = false;
  int brokenResponses = 0;

  ~Shared() { SSL_CTX_free(context); }
  void serve(int socket);
  bool readRequest(SSL* ssl, RecordedRequest& request);
  void answer(SSL* ssl, const ScriptedResponse& response);
};

HttpsTestServer::HttpsTestServer(const std::filesystem::path& folder,
                                 TestCertificates::Options certificates)
    : caFile_(folder / "test-ca.pem"), shared_(std::make_shared<Shared>(certificates)) {
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test process
  shared_->certificates.writeCa(caFile_);
  shared_->context = shared_->certificates.newServerContext();
  shared_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Binding with the port left zero lets the kernel choose a free one, which getsockname then
  // reads back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (shared_->listener < 0 ||
      ::bind(shared_->listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(shared_->listener, 64) != 0 ||
      ::getsockname(shared_->listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("test server: cannot listen");
  port_ = ntohs(address.sin_port);
  acceptThread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), kThreadName);
    acceptLoop();
  });
}

// Order matters: stopping wakes stalled answers, shutdown makes accept4 fail so the loop returns,
// and the accept thread, which appends to connectionThreads_, is joined before that list is
// walked.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->changed.notify_all();
  ::shutdown(shared_->listener, SHUT_RDWR);
  acceptThread_.join();
  ::close(shared_->listener);
  // Joined, not left running: a connection thread still freeing its TLS objects would race
  // with the next test, or with OpenSSL's clean-up at exit.
  for (std::thread& connection : connectionThreads_) connection.join();
}

// Connections copy the handler under the lock, so a request already being handled keeps the
// handler it got.
void HttpsTestServer::respond(Handler handler) {
  std::lock_guard lock(shared_->mutex);
  shared_->handler = std::move(handler);
}

void HttpsTestServer::release() {
  {
    std::lock_guard lock(shared_->mutex);
    ++shared_->releases;
  }
  shared_->changed.notify_all();
}

int HttpsTestServer::brokenResponses() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->brokenResponses;
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

net::HttpSessionConfiguration HttpsTestServer::sessionConfiguration() const {
  net::HttpSessionConfiguration configuration;
  configuration.trustedCaFile = caFile_.string();
  for (const auto& host : TestCertificates::hostNames())
    configuration.connectTo.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
  return configuration;
}

void HttpsTestServer::acceptLoop() {
  for (;;) {
    int socket = ::accept4(shared_->listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      // An interrupted accept is retried; any other failure, including the one shutdown causes,
      // ends the loop.
      if (errno == EINTR) continue;
      return;
    }
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopping) {
        ::close(socket);
        return;
      }
    }
    connectionThreads_.emplace_back([shared = shared_, socket] {
      // Named, so a measurement of the client's threads in the same process can leave it out.
      ::pthread_setname_np(::pthread_self(), kThreadName);
      shared->serve(socket);
    });
  }
}

void HttpsTestServer::Shared::serve(int socket) {
  // Ten-second timeouts bound each blocking read and write on a client that goes silent.
  timeval timeout{10, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  SSL* ssl = SSL_new(context);
  SSL_set_fd(ssl, socket);
  RecordedRequest request;
  if (SSL_accept(ssl) == 1 && readRequest(ssl, request)) {
    Handler current;
    {
      std::lock_guard lock(mutex);
      // Recorded before the handler runs, so requests() shows it while its answer is still being
      // written.
      requests.push_back(request);
      current = handler;
    }
    ScriptedResponse response;
    // The handler runs outside the lock, so it may call respond or other locking methods without
    // deadlock.
    if (current)
      response = current(request);
    else
      response.status = 404;
    answer(ssl, response);
  }
  SSL_free(ssl);
  ::close(socket);
}

// Reads until the blank line ending the head, splits the request line at its first two spaces into
// method and path, and each later line at its first colon, skipping lines without one.
bool HttpsTestServer::Shared::readRequest(SSL* ssl, RecordedRequest& request) {
  std::string data;
  char buffer[16384];
  size_t end;
  while ((end = data.find("\r\n\r\n")) == std::string::npos) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    // Gives up on a closed or failed read, or once more than 1 MiB has been buffered without a
    // blank line.
    if (n <= 0 || data.size() > (1 << 20)) return false;
    data.append(buffer, static_cast<size_t>(n));
  }
  std::string_view head(data.data(), end);
  size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  size_t space = requestLine.find(' ');
  size_t space2 = requestLine.find(' ', space + 1);
  request.method = std::string(requestLine.substr(0, space));
  request.path = std::string(requestLine.substr(space + 1, space2 - space - 1));
  // Each pass drops the previous line and its CRLF; the last line has no CRLF, so lineEnd becomes
  // npos and the loop ends after it.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    request.headerFields.emplace_back(std::string(line.substr(0, colon)),
                                      std::string(trimmed(line.substr(colon + 1))));
  }
  // Bytes read past the head already belong to the body; more are read only up to Content-Length,
  // and without that field the body is what came with the head.
  request.body = data.substr(end + 4);
  size_t expected = 0;
  if (auto length = request.headerField("Content-Length")) expected = std::stoul(*length);
  while (request.body.size() < expected) {
    int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) return false;
    request.body.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void HttpsTestServer::Shared::answer(SSL* ssl, const ScriptedResponse& response) {
  const uint64_t size = response.bodyFile ? response.fileLength : response.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Scripted\r\n";
  for (const auto& [name, value] : response.headerFields) head += name + ": " + value + "\r\n";
  if (response.addContentLength && !hasField(response.headerFields, "Content-Length"))
    head += "Content-Length: " + std::to_string(size) + "\r\n";
  head += "\r\n";
  if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return;

  int file = -1;
  if (response.bodyFile) {
    file = ::open(response.bodyFile->c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) return;
  }
  std::vector<char> buffer(256 * 1024);
  uint64_t sent = 0;
  // Taken before any body byte is sent, so only a release after this point ends this answer's
  // stall.
  uint64_t releasesSeen;
  {
    std::lock_guard lock(mutex);
    releasesSeen = releases;
  }
  bool stalled = false;
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    // The limit is the smallest of size, dropAfter and, until the one stall has happened,
    // stallAfter: with size 1000, stallAfter 400 and dropAfter 700 it sends 400, waits for a
    // release, then stops at 700.
    uint64_t limit = size;
    if (response.dropAfter) limit = std::min(limit, *response.dropAfter);
    if (response.stallAfter && !stalled) limit = std::min(limit, *response.stallAfter);
    if (sent == limit) {
      if (response.stallAfter && !stalled && sent == *response.stallAfter) {
        stalled = true;
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || releases != releasesSeen; });
        if (stopping) break;
        continue;
      }
      break;
    }
    size_t piece = static_cast<size_t>(std::min<uint64_t>(limit - sent, buffer.size()));
    // Throttled pieces are at most 16384 bytes, each sent no earlier than sent/bytesPerSecond
    // seconds after begin; time spent stalled counts, so sending then catches up.
    if (response.bytesPerSecond) {
      piece = std::min<size_t>(piece, 16384);
      std::this_thread::sleep_until(
          begin + std::chrono::microseconds(sent * 1000000 / response.bytesPerSecond));
    }
    // A short read shrinks the piece; end of file or an error ends the body early.
    if (file >= 0) {
      ssize_t n =
          ::pread(file, buffer.data(), piece, static_cast<off_t>(response.fileOffset + sent));
      if (n <= 0) break;
      piece = static_cast<size_t>(n);
    } else {
      std::memcpy(buffer.data(), response.body.data() + sent, piece);
    }
    if (SSL_write(ssl, buffer.data(), static_cast<int>(piece)) <= 0) {
      std::lock_guard lock(mutex);
      ++brokenResponses;
      break;
    }
    sent += piece;
  }
  if (file >= 0) ::close(file);
  // Cut at dropAfter before the whole body, the connection closes without a TLS close_notify, as
  // an abrupt drop.
  if (response.dropAfter && sent == *response.dropAfter && sent < size) return;  // no TLS close
  SSL_shutdown(ssl);
}

namespace {

// Accepts only the open form bytes=N-: bytes=400- gives 400, while bytes=0-99 and bytes=- give
// nullopt.
std::optional<uint64_t> openRangeStart(const RecordedRequest& request) {
  auto range = request.headerField("Range");
  if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return std::nullopt;
  std::string digits = range->substr(6, range->size() - 7);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoull(digits);
}

// A start inside the body gives 206 with Content-Range: size 1000 and bytes=400- give bytes
// 400-999/1000, offset 400 and length 600; otherwise the defaults stay and the length counts from
// the default offset.
ScriptedResponse rangeResponse(uint64_t size, const RecordedRequest& request) {
  ScriptedResponse response;
  auto start = openRangeStart(request);
  if (start && *start < size) {
    response.status = 206;
    response.headerFields.emplace_back("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                            std::to_string(size - 1) + "/" +
                                                            std::to_string(size));
    response.fileOffset = *start;
  }
  response.fileLength = size - response.fileOffset;
  return response;
}

}  // namespace

ScriptedResponse HttpsTestServer::servingRanges(const std::string& body,
                                                const RecordedRequest& request) {
  // Moves the ranged tail into body and clears offset and length, so answer sends it from memory.
  ScriptedResponse response = rangeResponse(body.size(), request);
  response.body = body.substr(response.fileOffset);
  response.fileOffset = 0;
  response.fileLength = 0;
  return response;
}

ScriptedResponse HttpsTestServer::servingFileRanges(const std::filesystem::path& file,
                                                    const RecordedRequest& request) {
  // The file's size is read per request, so it reflects the file as it is when the request
  // arrives.
  ScriptedResponse response = rangeResponse(std::filesystem::file_size(file), request);
  response.bodyFile = file;
  return response;
}

ScriptedResponse HttpsTestServer::durableReceipt(const RecordedRequest& request) {
  ScriptedResponse response;
  response.status = 202;
  response.body =
      platform::serializeCompact({{"event_id", platform::Json::parse(request.body).at("event_id")},
                                  {"accepted", true},
                                  {"receipt", "durably_received"}});
  return response;
}

}  // namespace kiv::testing
