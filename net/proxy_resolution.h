#pragma once
// Internal to the HTTP session: finds each transfer's proxy before the transfer reaches the
// network thread. The environment's proxy variables decide where they speak (curl's reading);
// otherwise GIO's proxy resolver answers (the desktop's settings and PAC, through
// glib-networking).
//
// A lookup may take long (a PAC script, its download, a D-Bus round trip), so it runs neither
// on the caller's thread (often the main thread) nor on the network thread (it would hold up
// every other transfer). It runs asynchronously on a thread of its own that serves a private
// GLib main context: lookups overlap, a cancelled task stops waiting at once, and shutdown
// never waits for a resolver that hangs.
//
// The lookup is the transfer's first phase: it holds the worker and ends in finish(), once,
// whatever ends it (the answer, its deadline, a cancel, shutdown): its deadline goes, then the
// worker goes on to the network thread with its route, or its transfer ends with the failure.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "net/http_session.h"
#include "net/http_transfer_end.h"
#include "net/proxy_route.h"

typedef struct _GMainContext GMainContext;
typedef struct _GCancellable GCancellable;
typedef struct _GSource GSource;

namespace kiv::net {

class HttpTaskWorker;

// Process-wide and never destroyed; the thread starts with the first lookup and ends with
// shutdown().
class ProxyResolution {
 public:
  static ProxyResolution& shared();

  // Looks up the proxy of the worker's request and hands the worker to the network thread with
  // it. A lookup that takes longer than the transfer's idle time-out (the lookup is part of
  // connecting) ends the transfer as timed out, one that fails ends it as failed; after
  // shutdown() the transfer ends at once as cancelled. Any thread.
  void resolve(std::shared_ptr<HttpTaskWorker> worker) noexcept;
  // Ends the task's lookup, if it has one, and its transfer as cancelled. Any thread.
  void cancel(const HttpTask& task) noexcept;
  // Ends every lookup (their transfers as cancelled) and joins the thread. Any thread but this
  // one; later calls do nothing.
  void shutdown();

  ProxyResolution() = default;
  ProxyResolution(const ProxyResolution&) = delete;
  ProxyResolution& operator=(const ProxyResolution&) = delete;

 private:
  using Outcome = std::variant<ProxyRoute, HttpTransferEnd>;

  struct Lookup {
    std::shared_ptr<HttpTaskWorker> worker;
    std::string url;
    GCancellable* cancellable = nullptr;  // owned
    GSource* deadline = nullptr;          // owned once the lookup has begun
  };

  void run();
  // On this thread: asks GIO's resolver for lookup id.
  void begin(uint64_t id);
  // On this thread: the resolver answered (or failed) for lookup id.
  void answered(uint64_t id, char** proxies, const char* failure) noexcept;
  // The one end of lookup id; later calls for it do nothing. Any thread.
  void finish(uint64_t id, Outcome outcome) noexcept;
  // Starts the thread if it does not run; under mutex_.
  void startThread();

  std::mutex mutex_;                 // guards the fields below
  GMainContext* context_ = nullptr;  // set while the thread runs
  bool stopping_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Lookup> lookups_;
  std::thread thread_;
};

}  // namespace kiv::net
