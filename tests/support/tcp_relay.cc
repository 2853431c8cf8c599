/*
 * Relays loopback TCP connections from its own listening port to a target port on one background
 * thread, so tests can stall, cut or periodically drop traffic. Control calls change mode_ or
 * dropEvery_ and write a byte to a wake pipe so the relay thread's poll returns and rereads them.
 * Each accepted client gets a Pair with a fresh connection to the target; the loop polls all
 * sockets, buffers data in each direction, and removes pairs that end, fail or reach a drop
 * boundary.
 */
#include "tests/support/tcp_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace kiv::testing {

namespace {

// SO_LINGER with a zero timeout makes close send a reset instead of a normal FIN, so the peer sees
// a dropped connection.
void closeWithReset(int socket) {
  linger reset{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(socket);
}

// Connects while blocking, then switches to non-blocking for the relay loop; returns -1 when the
// target refuses.
int connectTo(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket);
    return -1;
  }
  ::fcntl(socket, F_SETFL, O_NONBLOCK);
  return socket;
}

}  // namespace

// One relayed connection: the client's socket, the server's, and what waits to be written to
// each side.
struct TcpRelay::Pair {
  int client = -1, server = -1;
  std::string toClient, toServer;
  uint64_t carried = 0;      // bytes forwarded to the client
  bool serverEnded = false;  // the server closed; the client gets the rest, then the end
  bool reset = true;         // closed as a dropped connection, unless it ended cleanly
  ~Pair() {
    for (int socket : {client, server}) {
      if (socket < 0) continue;
      if (reset)
        closeWithReset(socket);
      else
        ::close(socket);
    }
  }
};

// Ignores SIGPIPE for the whole process so a send to a closed peer returns an error; the listener
// binds port 0 on loopback and the chosen port is read back.
TcpRelay::TcpRelay(uint16_t targetPort) : targetPort_(targetPort) {
  ::signal(SIGPIPE, SIG_IGN);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 64) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("relay: cannot listen");
  port_ = ntohs(address.sin_port);
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("relay: no pipe");
  wakeRead_ = pipe[0];
  wakeWrite_ = pipe[1];
  // The thread starts last, after every member that run() reads has been set.
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), kThreadName);
    run();
  });
}

TcpRelay::~TcpRelay() {
  // stopping_ is set before the wake so the loop, woken from poll, sees it and returns before the
  // join.
  stopping_ = true;
  wake();
  thread_.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

net::HttpSessionConfiguration TcpRelay::routing(net::HttpSessionConfiguration configuration) const {
  for (std::string& entry : configuration.connectTo)
    entry = entry.substr(0, entry.rfind(':') + 1) + std::to_string(port_);
  return configuration;
}

void TcpRelay::stall() {
  mode_ = Mode::stalled;
  wake();
}

void TcpRelay::goDown() {
  mode_ = Mode::down;
  wake();
}

void TcpRelay::resume() {
  mode_ = Mode::forwarding;
  wake();
}

void TcpRelay::dropEvery(uint64_t bytes) {
  dropEvery_ = bytes;
  wake();
}

std::vector<std::chrono::steady_clock::time_point> TcpRelay::connectionTimes() const {
  std::lock_guard lock(mutex_);
  return connectionTimes_;
}

void TcpRelay::wake() {
  const char byte = 0;
  [[maybe_unused]] ssize_t ignored = ::write(wakeWrite_, &byte, 1);
}

bool TcpRelay::accept(std::vector<std::unique_ptr<Pair>>& pairs) {
  const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (client < 0) return false;
  // Every accepted connection is counted and timed, including those refused while down or whose
  // target cannot be reached.
  ++connections_;
  {
    std::lock_guard lock(mutex_);
    connectionTimes_.push_back(std::chrono::steady_clock::now());
  }
  if (mode_ == Mode::down) {
    // In down mode the client is reset at once; returning true lets the caller go on accepting any
    // further waiting clients.
    closeWithReset(client);
    return true;
  }
  auto pair = std::make_unique<Pair>();
  pair->client = client;
  pair->server = connectTo(targetPort_);
  // When the target cannot be reached, the discarded pair's destructor closes the client with a
  // reset.
  if (pair->server >= 0) pairs.push_back(std::move(pair));
  return true;
}

void TcpRelay::run() {
  std::vector<std::unique_ptr<Pair>> pairs;
  char buffer[64 * 1024];
  while (!stopping_) {
    const Mode mode = mode_;
    // Going down drops every open pair, each closed with a reset by its destructor.
    if (mode == Mode::down) pairs.clear();
    std::vector<pollfd> polled = {{wakeRead_, POLLIN, 0}, {listener_, POLLIN, 0}};
    for (const auto& pair : pairs) {
      short toClient = 0, toServer = 0;
      if (mode == Mode::forwarding) {
        // A side is read only once what it sent last has been taken (back-pressure).
        toClient = static_cast<short>((pair->toServer.empty() ? POLLIN : 0) |
                                      (pair->toClient.empty() ? 0 : POLLOUT));
        toServer = static_cast<short>((pair->toClient.empty() && !pair->serverEnded ? POLLIN : 0) |
                                      (pair->toServer.empty() ? 0 : POLLOUT));
      }
      polled.push_back({pair->client, toClient, 0});
      polled.push_back({pair->server, toServer, 0});
    }
    // A poll failure other than EINTR ends the relay thread.
    if (::poll(polled.data(), polled.size(), 1000) < 0 && errno != EINTR) return;
    if (polled[0].revents & POLLIN)
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    if (polled[1].revents & POLLIN)
      while (accept(pairs)) {
      }
    // While stalled or down nothing is read or written; buffered data stays in the pairs until
    // forwarding resumes.
    if (mode != Mode::forwarding) continue;
    std::vector<Pair*> finished;
    // Only the pairs polled above: those just accepted wait for the next round.
    const size_t polledPairs = (polled.size() - 2) / 2;
    for (size_t i = 0; i < polledPairs; ++i) {
      Pair& pair = *pairs[i];
      const pollfd& client = polled[2 + 2 * i];
      const pollfd& server = polled[3 + 2 * i];
      bool done = false;
      // Server to client, cut where the next drop is due.
      if (!pair.serverEnded && (server.revents & (POLLIN | POLLHUP | POLLERR))) {
        size_t wanted = sizeof buffer;
        if (const uint64_t every = dropEvery_; every > 0)
          wanted = std::min<uint64_t>(wanted, every - pair.carried % every);
        const ssize_t got = ::read(pair.server, buffer, wanted);
        if (got > 0)
          pair.toClient.append(buffer, static_cast<size_t>(got));
        else if (got == 0)
          pair.serverEnded = true;
        else if (errno != EAGAIN)
          done = true;
      }
      // The client closing or failing ends the pair, and reset stays true, so the server side is
      // closed with a reset.
      if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
        const ssize_t got = ::read(pair.client, buffer, sizeof buffer);
        if (got > 0)
          pair.toServer.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EAGAIN)
          done = true;
      }
      if (!pair.toClient.empty()) {
        const ssize_t sent = ::send(pair.client, pair.toClient.data(), pair.toClient.size(), 0);
        if (sent > 0) {
          pair.toClient.erase(0, static_cast<size_t>(sent));
          pair.carried += static_cast<uint64_t>(sent);
          bytesToClients_ += static_cast<uint64_t>(sent);
          const uint64_t every = dropEvery_;
          // A drop is due once the carried count reaches a multiple and nothing is left buffered;
          // the pair then closes with a reset.
          if (every > 0 && pair.carried % every == 0 && pair.toClient.empty()) done = true;
        } else if (sent < 0 && errno != EAGAIN) {
          done = true;
        }
      }
      // A clean end: the server closed and all its data reached the client, so both sockets close
      // normally.
      if (pair.serverEnded && pair.toClient.empty() && !done) {
        pair.reset = false;
        done = true;
      }
      if (!pair.toServer.empty()) {
        const ssize_t sent = ::send(pair.server, pair.toServer.data(), pair.toServer.size(), 0);
        if (sent > 0)
          pair.toServer.erase(0, static_cast<size_t>(sent));
        else if (sent < 0 && errno != EAGAIN)
          done = true;
      }
      if (done) finished.push_back(&pair);
    }
    std::erase_if(pairs, [&](const std::unique_ptr<Pair>& pair) {
      return std::find(finished.begin(), finished.end(), pair.get()) != finished.end();
    });
  }
}

}  // namespace kiv::testing
