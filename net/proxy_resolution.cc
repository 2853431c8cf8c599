#include "net/proxy_resolution.h"

#include <gio/gio.h>
#include <pthread.h>

#include <new>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "net/environment_proxy.h"
#include "net/http_task_worker.h"
#include "net/network_thread.h"
#include "platform/no_destructor.h"

namespace kiv::net {

namespace {

using Reason = HttpTransferEnd::Reason;

HttpTransferEnd failure(std::string description) {
  return {Reason::transport, std::move(description)};
}

// The host of the URL as GLib reads it (an address without brackets); empty without one.
std::string hostOf(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return {};
  std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  g_uri_unref(uri);
  return host;
}

// The environment's route for the URL, when it decides one.
std::optional<std::variant<ProxyRoute, HttpTransferEnd>> environmentRoute(const std::string& url) {
  const auto environment = EnvironmentProxy::ofProcess();
  const std::string host = hostOf(url);
  if (!environment.decides(host)) return std::nullopt;
  if (environment.excepts(host)) return ProxyRoute{};
  if (auto route = ProxyRoute::fromResolverAnswer({environment.proxyUrl()})) return *route;
  return failure("The proxy named in the environment cannot be used.");
}

// The worker goes on to the network thread with its route, or its transfer ends.
void handOn(std::shared_ptr<HttpTaskWorker> worker,
            std::variant<ProxyRoute, HttpTransferEnd> outcome) noexcept {
  if (auto* end = std::get_if<HttpTransferEnd>(&outcome)) {
    worker->stop(nullptr, std::move(*end));
    return;
  }
  worker->useProxy(std::move(std::get<ProxyRoute>(outcome)));
  NetworkThread::shared().start(std::move(worker));
}

}  // namespace

ProxyResolution& ProxyResolution::shared() {
  // The network thread registers its stop first, so the lookups end before it does.
  NetworkThread::shared();
  static platform::NoDestructor<ProxyResolution> resolution;
  [[maybe_unused]] static const bool stoppable =
      (platform::onBackgroundThreadsStop([] { resolution->shutdown(); }), true);
  return *resolution;
}

void ProxyResolution::resolve(std::shared_ptr<HttpTaskWorker> worker) noexcept {
  worker->lookUpProxy();
  try {
    if (auto decided = environmentRoute(worker->request().url)) {
      handOn(std::move(worker), std::move(*decided));
      return;
    }
    std::unique_lock lock(mutex_);
    if (stopping_) {
      lock.unlock();
      worker->cancel(nullptr);
      return;
    }
    startThread();
    const uint64_t id = nextId_;
    lookups_.emplace(id, Lookup{worker, worker->request().url});
    ++nextId_;
    // Nothing below throws: from here on the lookup ends only through finish().
    lookups_[id].cancellable = g_cancellable_new();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          shared().begin(GPOINTER_TO_SIZE(data));
          return G_SOURCE_REMOVE;
        },
        GSIZE_TO_POINTER(id), nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
  } catch (const std::bad_alloc&) {  // the lookup could not start: its transfer fails
    worker->stop(nullptr, {Reason::outOfMemory});
  } catch (const std::system_error&) {  // no thread for the lookups: the transfer fails
    worker->stop(nullptr, {Reason::transport, "no thread"});
  }
}

void ProxyResolution::startThread() {
  if (thread_.joinable()) return;
  context_ = g_main_context_new();
  try {
    thread_ = std::thread([this] { run(); });
  } catch (...) {  // undoes the context, then rethrows
    g_main_context_unref(context_);
    context_ = nullptr;
    throw;
  }
}

void ProxyResolution::cancel(const HttpTask& task) noexcept {
  uint64_t found = 0;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, lookup] : lookups_) {
      if (&lookup.worker->task() == &task) {
        found = id;
        break;
      }
    }
  }
  if (found != 0) finish(found, HttpTransferEnd{Reason::cancelled});
}

void ProxyResolution::shutdown() {
  std::vector<uint64_t> pending;
  std::thread thread;
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const auto& [id, lookup] : lookups_) pending.push_back(id);
    thread = std::move(thread_);
    context = context_;
  }
  for (uint64_t id : pending) finish(id, HttpTransferEnd{Reason::cancelled});
  if (thread.joinable()) {
    g_main_context_wakeup(context);
    thread.join();
  }
  std::lock_guard lock(mutex_);
  if (context_) g_main_context_unref(context_);
  context_ = nullptr;
}

void ProxyResolution::run() {
  ::pthread_setname_np(::pthread_self(), "kiv-proxy");
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    context = context_;
  }
  // The resolver, made on this thread, follows changes of the settings in this context.
  g_main_context_push_thread_default(context);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    g_main_context_iteration(context, TRUE);
  }
  g_main_context_pop_thread_default(context);
}

void ProxyResolution::begin(uint64_t id) {
  char* url = nullptr;
  GCancellable* cancellable = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = lookups_.find(id);
    if (found == lookups_.end()) return;  // cancelled before it began
    Lookup& lookup = found->second;
    url = g_strdup(lookup.url.c_str());
    cancellable = G_CANCELLABLE(g_object_ref(lookup.cancellable));
    lookup.deadline =
        g_timeout_source_new(static_cast<guint>(lookup.worker->idleTimeout().count()));
    // Below the answer's priority: an answer that is in when the deadline passes still wins.
    g_source_set_priority(lookup.deadline, G_PRIORITY_LOW);
    g_source_set_callback(
        lookup.deadline,
        [](gpointer data) -> gboolean {
          shared().finish(GPOINTER_TO_SIZE(data), HttpTransferEnd{Reason::timedOut});
          return G_SOURCE_REMOVE;
        },
        GSIZE_TO_POINTER(id), nullptr);
    g_source_attach(lookup.deadline, g_main_context_get_thread_default());
  }
  g_proxy_resolver_lookup_async(
      g_proxy_resolver_get_default(), url, cancellable,
      [](GObject* resolver, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        char** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
        shared().answered(GPOINTER_TO_SIZE(data), proxies, error ? error->message : "no answer");
        g_strfreev(proxies);
        g_clear_error(&error);
      },
      GSIZE_TO_POINTER(id));
  g_object_unref(cancellable);
  g_free(url);
}

void ProxyResolution::answered(uint64_t id, char** proxies, const char* problem) noexcept {
  std::variant<ProxyRoute, HttpTransferEnd> outcome{HttpTransferEnd{Reason::outOfMemory}};
  try {
    if (!proxies) {
      outcome = failure(std::string("The proxy could not be determined: ") + problem);
    } else if (auto route = ProxyRoute::fromResolverAnswer(
                   std::vector<std::string>(proxies, proxies + g_strv_length(proxies)))) {
      outcome = std::move(*route);
    } else {
      outcome = failure("None of the proxies of the system's settings can be used.");
    }
  } catch (const std::bad_alloc&) {  // the transfer ends as out of memory
  }
  finish(id, std::move(outcome));
}

void ProxyResolution::finish(uint64_t id, Outcome outcome) noexcept {
  Lookup lookup;
  {
    std::lock_guard lock(mutex_);
    auto found = lookups_.find(id);
    if (found == lookups_.end()) return;  // already ended
    lookup = std::move(found->second);
    lookups_.erase(found);
  }
  if (lookup.deadline) {
    g_source_destroy(lookup.deadline);
    g_source_unref(lookup.deadline);
  }
  // A resolver still at work stops; one that has answered ignores it.
  g_cancellable_cancel(lookup.cancellable);
  g_object_unref(lookup.cancellable);
  if (lookup.worker->isCancelled()) outcome = HttpTransferEnd{Reason::cancelled};
  handOn(std::move(lookup.worker), std::move(outcome));
}

}  // namespace kiv::net
