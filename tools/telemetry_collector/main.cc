// The demonstration's telemetry service on loopback: stores each posted event and answers
// with a durable receipt.
//   kiv-telemetry-collector --port PORT --cert PEM --key PEM --events FILE
// Prints "listening on 127.0.0.1:PORT" once it accepts connections; ends on SIGINT or SIGTERM.
// Exit status 3 when the port is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/telemetry_collector/collector_exchange.h"
#include "tools/telemetry_collector/event_log.h"

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) {
  stopRequested = 1;
}

struct ContextFree {
  void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};

// Closes a socket when it goes out of scope.
class Socket {
 public:
  explicit Socket(int descriptor) : descriptor_(descriptor) {}
  ~Socket() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return descriptor_; }

 private:
  int descriptor_;
};

int usage() {
  std::cerr << "usage: kiv-telemetry-collector --port PORT --cert PEM --key PEM --events FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  if (argc != 9 || !options.count("--port") || !options.count("--cert") ||
      !options.count("--key") || !options.count("--events"))
    return usage();
  const int port = std::atoi(options["--port"].c_str());
  if (port <= 0 || port > 65535) return usage();

  struct sigaction action {};
  action.sa_handler = requestStop;  // no SA_RESTART: poll returns at once
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the collector

  std::unique_ptr<SSL_CTX, ContextFree> context(SSL_CTX_new(TLS_server_method()));
  if (!context ||
      SSL_CTX_use_certificate_chain_file(context.get(), options["--cert"].c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), options["--key"].c_str(), SSL_FILETYPE_PEM) != 1) {
    std::cerr << "kiv-telemetry-collector: cannot load the certificate or key\n";
    return 1;
  }

  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  int reuse = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (listener.get() < 0 ||
      ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const bool taken = errno == EADDRINUSE;
    std::cerr << "kiv-telemetry-collector: cannot listen on 127.0.0.1:" << port << ": "
              << std::strerror(errno) << "\n";
    return taken ? 3 : 1;
  }
  if (::listen(listener.get(), 64) != 0) {
    std::cerr << "kiv-telemetry-collector: listen: " << std::strerror(errno) << "\n";
    return 1;
  }

  try {
    kiv::collector::EventLog log(options["--events"]);
    std::cout << "listening on 127.0.0.1:" << port << std::endl;
    while (!stopRequested) {
      pollfd waiting{listener.get(), POLLIN, 0};
      if (::poll(&waiting, 1, 250) <= 0) continue;
      Socket connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (connection.get() < 0) continue;
      // One connection at a time: a slow client holds the queue for at most these time-outs.
      timeval timeout{5, 0};
      ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
      ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
      std::cerr << kiv::collector::serveConnection(context.get(), connection.get(), log) << "\n";
      ERR_clear_error();
    }
  } catch (const std::exception& error) {
    std::cerr << "kiv-telemetry-collector: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
