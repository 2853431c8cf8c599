#pragma once
// A TCP relay on 127.0.0.1 between a client and a server, for tests of a flaky network: it
// forwards, stalls, drops connections, goes down and comes back.
//
//   TcpRelay relay(server.port());
//   auto configuration = relay.routing(server.sessionConfiguration());  // through the relay
//   relay.stall();    ... the transfer hangs ...
//   relay.resume();   ... and goes on
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/http_session.h"

namespace kiv::testing {

class TcpRelay {
 public:
  // The name of the relay's thread.
  static constexpr const char* kThreadName = "tcp-relay";

  // Listens at once on a free loopback port and forwards every connection to targetPort.
  explicit TcpRelay(uint16_t targetPort);
  ~TcpRelay();
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  uint16_t port() const { return port_; }
  // The configuration with every connect-to entry sent to the relay instead.
  net::HttpSessionConfiguration routing(net::HttpSessionConfiguration configuration) const;

  // Forwards nothing more, in either direction; connections stay open, new ones are accepted
  // and wait too.
  void stall();
  // Resets every connection, and each new one at once, until resume().
  void goDown();
  // Forwards again; stalled connections go on.
  void resume();
  // Resets each connection once it has carried this many bytes to the client (0: never).
  void dropEvery(uint64_t bytes);

  // Bytes forwarded to clients so far, and connections accepted.
  uint64_t bytesToClients() const { return bytesToClients_; }
  int connections() const { return connections_; }
  // When each connection was accepted, in order.
  std::vector<std::chrono::steady_clock::time_point> connectionTimes() const;

 private:
  enum class Mode { forwarding, stalled, down };
  struct Pair;
  void run();
  void wake();
  bool accept(std::vector<std::unique_ptr<Pair>>& pairs);

  uint16_t targetPort_;
  uint16_t port_ = 0;
  int listener_ = -1;
  int wakeRead_ = -1, wakeWrite_ = -1;
  std::atomic<Mode> mode_{Mode::forwarding};
  std::atomic<uint64_t> dropEvery_{0};
  std::atomic<bool> stopping_{false};
  std::atomic<uint64_t> bytesToClients_{0};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;  // guards connectionTimes_
  std::vector<std::chrono::steady_clock::time_point> connectionTimes_;
  std::thread thread_;
};

}  // namespace kiv::testing
