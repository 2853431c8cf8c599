#include "net/proxy_resolution.h"

#include <gio/gio.h>
#include <pthread.h>

#include <new>
#include <utility>
#include <vector>

#include "net/http_task_worker.h"
#include "net/network_thread.h"
#include "net/proxy_route.h"
#include "platform/guarded_call.h"
#include "platform/no_destructor.h"

namespace kiv::net {

ProxyResolution& ProxyResolution::shared() {
  // The network thread registers its stop first, so the lookups end before it does.
  NetworkThread::shared();
  static platform::NoDestructor<ProxyResolution> resolution;
  [[maybe_unused]] static const bool stoppable =
      (platform::onBackgroundThreadsStop([] { resolution->shutdown(); }), true);
  return *resolution;
}

void ProxyResolution::resolve(std::shared_ptr<HttpTaskWorker> worker, const HttpTask& task,
                              std::string url, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (stopping_) {
    lock.unlock();
    worker->cancel(nullptr);
    return;
  }
  if (!thread_.joinable()) {
    context_ = g_main_context_new();
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {  // undoes the context, then rethrows
      g_main_context_unref(context_);
      context_ = nullptr;
      throw;
    }
  }
  const uint64_t id = nextId_++;
  lookups_.emplace(id,
                   Lookup{std::move(worker), &task, std::move(url), g_cancellable_new(), timeout});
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
}

void ProxyResolution::cancel(const HttpTask& task) {
  std::vector<GCancellable*> cancellables;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, lookup] : lookups_)
      if (lookup.task == &task)
        cancellables.push_back(G_CANCELLABLE(g_object_ref(lookup.cancellable)));
  }
  // Outside the lock: the "cancelled" signal runs the resolver's handlers.
  for (GCancellable* cancellable : cancellables) {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
  }
}

void ProxyResolution::shutdown() {
  std::map<uint64_t, Lookup> pending;
  std::thread thread;
  GMainContext* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending.swap(lookups_);
    thread = std::move(thread_);
    context = context_;
  }
  for (auto& [id, lookup] : pending) g_cancellable_cancel(lookup.cancellable);
  if (thread.joinable()) {
    g_main_context_wakeup(context);
    thread.join();
  }
  for (auto& [id, lookup] : pending) {
    g_object_unref(lookup.cancellable);
    lookup.worker->cancel(nullptr);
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
  std::string url;
  GCancellable* cancellable = nullptr;
  std::chrono::milliseconds timeout{0};
  try {
    std::lock_guard lock(mutex_);
    auto found = lookups_.find(id);
    if (found == lookups_.end()) return;
    url = found->second.url;
    cancellable = G_CANCELLABLE(g_object_ref(found->second.cancellable));
    timeout = found->second.timeout;
  } catch (const std::bad_alloc&) {
    answered(id, nullptr, "out of memory");
    return;
  }
  GSource* deadline = g_timeout_source_new(static_cast<guint>(timeout.count()));
  g_source_set_callback(
      deadline,
      [](gpointer data) -> gboolean {
        shared().expire(GPOINTER_TO_SIZE(data));
        return G_SOURCE_REMOVE;
      },
      GSIZE_TO_POINTER(id), nullptr);
  g_source_attach(deadline, g_main_context_get_thread_default());
  g_source_unref(deadline);
  g_proxy_resolver_lookup_async(
      g_proxy_resolver_get_default(), url.c_str(), cancellable,
      [](GObject* resolver, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        char** proxies = g_proxy_resolver_lookup_finish(G_PROXY_RESOLVER(resolver), result, &error);
        shared().answered(GPOINTER_TO_SIZE(data), proxies, error ? error->message : "no answer");
        g_strfreev(proxies);
        g_clear_error(&error);
      },
      GSIZE_TO_POINTER(id));
  g_object_unref(cancellable);
}

void ProxyResolution::expire(uint64_t id) {
  GCancellable* cancellable = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = lookups_.find(id);
    if (found == lookups_.end()) return;  // answered in time
    found->second.timedOut = true;
    cancellable = G_CANCELLABLE(g_object_ref(found->second.cancellable));
  }
  g_cancellable_cancel(cancellable);
  g_object_unref(cancellable);
}

void ProxyResolution::answered(uint64_t id, char** proxies, const char* failure) noexcept {
  std::shared_ptr<HttpTaskWorker> worker;
  platform::guardedCall([&] {
    Lookup lookup;
    {
      std::lock_guard lock(mutex_);
      auto found = lookups_.find(id);
      if (found == lookups_.end()) return;  // shutdown() took it
      lookup = std::move(found->second);
      lookups_.erase(found);
    }
    g_object_unref(lookup.cancellable);
    worker = std::move(lookup.worker);
    if (lookup.timedOut) {
      worker->failProxy({HttpTransferEnd::Reason::timedOut});
    } else if (!proxies) {
      worker->failProxy({HttpTransferEnd::Reason::transport,
                         std::string("The proxy could not be determined: ") + failure});
    } else if (auto route = ProxyRoute::fromResolverAnswer(
                   std::vector<std::string>(proxies, proxies + g_strv_length(proxies)))) {
      worker->useProxy(std::move(*route));
    } else {
      worker->failProxy({HttpTransferEnd::Reason::transport,
                         "None of the proxies of the system's settings can be used."});
    }
    NetworkThread::shared().start(worker);
    worker.reset();
  });
  // Out of memory on the way: the transfer still completes.
  if (worker) worker->cancel(nullptr);
}

}  // namespace kiv::net
