#pragma once
// A scripted HTTPS/1.1 server on 127.0.0.1 and an ephemeral port, for tests.
//
//   TemporaryDirectory folder;
//   HttpsTestServer server(folder.path());           // writes its CA to folder/"test-ca.pem"
//   server.respond([&](const RecordedRequest& request) {
//     return HttpsTestServer::servingRanges(body, request);   // or any ScriptedResponse
//   });
//   auto configuration = server.sessionConfiguration();    // trusts the CA, routes every
//                                                          // host:443 to the server
//   ... run the client ...
//   EXPECT_EQ(server.requests()[0].headerField("Range"), "bytes=100-");
//
// One request per connection; the connection closes after the response. The certificate
// covers the compiled-in download and telemetry host names.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_session.h"
#include "tests/support/test_certificates.h"

namespace kiv::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  net::HttpHeaderFields headerFields;
  std::string body;

  // The first field of that name, matched without regard to case.
  std::optional<std::string> headerField(std::string_view name) const;
};

struct ScriptedResponse {
  int status = 200;
  net::HttpHeaderFields headerFields;  // sent exactly as given, in order
  std::string body;
  // Body bytes [fileOffset, fileOffset + fileLength) of this file instead of body.
  std::optional<std::filesystem::path> bodyFile;
  uint64_t fileOffset = 0;
  uint64_t fileLength = 0;
  // Adds "Content-Length" for the body unless headerFields holds one; false sends the body
  // delimited by the end of the connection.
  bool addContentLength = true;
  // Sends this many body bytes, then drops the connection without a TLS close.
  std::optional<uint64_t> dropAfter;
  // Sends this many body bytes, then waits until release() (or the server's end).
  std::optional<uint64_t> stallAfter;
  // Paces the body to about this rate; 0 sends as fast as the client takes it.
  uint64_t bytesPerSecond = 0;
};

class HttpsTestServer {
 public:
  // The name of the server's own threads.
  static constexpr const char* kThreadName = "https-test-srv";

  using Handler = std::function<ScriptedResponse(const RecordedRequest&)>;

  // Starts listening at once; answers 404 until respond() is called.
  explicit HttpsTestServer(const std::filesystem::path& folder,
                           TestCertificates::Options certificates = {});
  ~HttpsTestServer();
  HttpsTestServer(const HttpsTestServer&) = delete;
  HttpsTestServer& operator=(const HttpsTestServer&) = delete;

  void respond(Handler handler);
  // Lets every stalled response go on.
  void release();

  uint16_t port() const { return port_; }
  const std::filesystem::path& caFile() const { return caFile_; }
  // Responses whose body the client stopped taking: a write failed before the end.
  int brokenResponses() const;
  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // The CA trusted and "HOST:443:127.0.0.1:PORT" for every certificate host name.
  net::HttpSessionConfiguration sessionConfiguration() const;

  // Answers like a file server: 206 with "Content-Range" for "Range: bytes=N-" (N below the
  // size), otherwise 200 with the whole body.
  static ScriptedResponse servingRanges(const std::string& body, const RecordedRequest& request);
  // Answers a telemetry POST as the collector does: 202 and the durable receipt of its event.
  static ScriptedResponse durableReceipt(const RecordedRequest& request);
  static ScriptedResponse servingFileRanges(const std::filesystem::path& file,
                                            const RecordedRequest& request);

 private:
  struct Shared;
  void acceptLoop();

  std::filesystem::path caFile_;
  uint16_t port_ = 0;
  std::shared_ptr<Shared> shared_;
  std::thread acceptThread_;
  // One per connection; the accept thread adds them, the destructor joins them after it.
  std::vector<std::thread> connectionThreads_;
};

}  // namespace kiv::testing
