#pragma once
#include <functional>
#include <memory>

namespace kiv::net {

// Tells when the network changes, from GIO's network monitor (the desktop's network service, or
// the kernel's routes). Create and destroy it on the main thread; changed runs on the main queue
// with whether a network is available, and never after the monitor is gone.
class NetworkMonitor {
 public:
  using Changed = std::function<void(bool available)>;

  explicit NetworkMonitor(Changed changed);
  ~NetworkMonitor();
  NetworkMonitor(const NetworkMonitor&) = delete;
  NetworkMonitor& operator=(const NetworkMonitor&) = delete;

  // Whether the system has a network at the moment (a route beyond this machine).
  bool available() const;

 private:
  struct Listener;
  std::shared_ptr<Listener> listener_;
  unsigned long handler_ = 0;
};

}  // namespace kiv::net
