#pragma once
// Internal to the HTTP session: finds each transfer's proxy with GIO's proxy resolver (the
// desktop's settings, PAC and the environment through glib-networking) before the transfer
// reaches the network thread.
//
// A lookup may take long (a PAC script, its download, a D-Bus round trip), so it runs neither
// on the caller's thread (often the main thread) nor on the network thread (it would hold up
// every other transfer). It runs asynchronously on a thread of its own that serves a private
// GLib main context: lookups overlap, a cancelled task stops waiting at once, and shutdown
// never waits for a resolver that hangs.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "net/http_session.h"

typedef struct _GMainContext GMainContext;
typedef struct _GCancellable GCancellable;

namespace kiv::net {

class HttpTaskWorker;

// Process-wide and never destroyed; the thread starts with the first lookup and ends with
// shutdown().
class ProxyResolution {
 public:
  static ProxyResolution& shared();

  // Looks up the proxy for url, sets it on the worker and hands the worker to the network
  // thread; a lookup that takes longer than timeout (the transfer's idle time-out: the lookup is
  // part of connecting) ends the transfer as timed out. After shutdown() the transfer ends at
  // once as cancelled. Any thread.
  void resolve(std::shared_ptr<HttpTaskWorker> worker, const HttpTask& task, std::string url,
               std::chrono::milliseconds timeout);
  // Stops waiting for the task's lookup; its transfer then ends as cancelled. Any thread.
  void cancel(const HttpTask& task);
  // Ends every lookup (their transfers end as cancelled) and joins the thread. Any thread but
  // this one; later calls do nothing.
  void shutdown();

  ProxyResolution() = default;
  ProxyResolution(const ProxyResolution&) = delete;
  ProxyResolution& operator=(const ProxyResolution&) = delete;

 private:
  struct Lookup {
    std::shared_ptr<HttpTaskWorker> worker;
    const HttpTask* task = nullptr;  // identifies the lookup only; never dereferenced
    std::string url;
    GCancellable* cancellable = nullptr;  // owned
    std::chrono::milliseconds timeout{0};
    bool timedOut = false;
  };

  void run();
  // On this thread: starts the lookup of that number.
  void begin(uint64_t id);
  // On this thread: lookup id took too long.
  void expire(uint64_t id);
  // On this thread: the resolver answered (or failed) for lookup id.
  void answered(uint64_t id, char** proxies, const char* failure) noexcept;

  std::mutex mutex_;                 // guards the fields below
  GMainContext* context_ = nullptr;  // set while the thread runs
  bool stopping_ = false;
  uint64_t nextId_ = 1;
  std::map<uint64_t, Lookup> lookups_;
  std::thread thread_;
};

}  // namespace kiv::net
