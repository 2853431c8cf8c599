// Proxy lookups run beside the transfers: one that the resolver holds back (as a slow PAC script
// would) stalls neither the caller nor other transfers, and cancelling its task ends it at once.
// The process's proxy resolver is a test implementation, chosen through GIO's extension point.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "build_settings.h"
#include "net/http_session.h"
#include "platform/tasks/queue.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/temporary_directory.h"

namespace {

// Matched as a substring of the URL in lookup_async; a lookup for it, given a cancellable, parks
// until that cancellable fires, so the transfer never reaches the server.
constexpr const char* kHeldHost = "held.invalid";
// Any URL containing this host fails its lookup with G_IO_ERROR_FAILED, whose message the third
// test looks for in the transfer's error description.
constexpr const char* kFailingHost = "fails.invalid";
// A path whose lookup answers at once but keeps the resolver's thread past the deadline, so the
// answer and the deadline are due together.
constexpr const char* kLatePath = "/late-answer";
// How long lookup_async sleeps after answering a kLatePath lookup; the fourth test sets the
// request time-out to half of this, 1000 ms.
constexpr auto kLateBy = std::chrono::milliseconds(2000);
// Bumped in lookup_async and read by the main loop's predicate in the first test, hence atomic; it
// counts lookups parked on a cancellation.
std::atomic<int> heldLookups = 0;

// The instance carries no state beyond its GObject parent; everything the resolver needs is in the
// globals above.
struct HeldResolver {
  GObject parent;
};
struct HeldResolverClass {
  GObjectClass parent;
};

// Declared ahead because the macro below names held_resolver_iface_init before its definition.
GType held_resolver_get_type();
void held_resolver_iface_init(GProxyResolverInterface* iface);

// Besides defining the type, registers it on GIO's proxy resolver extension point under "kiv-held"
// with priority 0, the name the environment variable set below selects.
G_DEFINE_TYPE_WITH_CODE(HeldResolver, held_resolver, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(G_TYPE_PROXY_RESOLVER, held_resolver_iface_init)
                            g_io_extension_point_implement(G_PROXY_RESOLVER_EXTENSION_POINT_NAME,
                                                           g_define_type_id, "kiv-held", 0))

void held_resolver_init(HeldResolver*) {}
// Required by the type macro; the class adds nothing beyond the interface.
void held_resolver_class_init(HeldResolverClass*) {}

char** direct() {
  const char* entries[] = {"direct://", nullptr};
  return g_strdupv(const_cast<char**>(entries));
}

// Direct for every URL but those of the held host, whose answer comes only with a cancellation.
void held_resolver_iface_init(GProxyResolverInterface* iface) {
  iface->is_supported = [](GProxyResolver*) -> gboolean { return TRUE; };
  // The blocking lookup is direct for every URL, held and failing hosts included; only the
  // asynchronous path holds or fails.
  iface->lookup = [](GProxyResolver*, const char*, GCancellable*, GError**) { return direct(); };
  iface->lookup_async = [](GProxyResolver* resolver, const char* uri, GCancellable* cancellable,
                           GAsyncReadyCallback callback, gpointer data) {
    // Each branch below completes this task once; the checks run in order, so a URL with both the
    // failing host and the late path fails.
    GTask* task = g_task_new(resolver, cancellable, callback, data);
    if (std::string(uri).find(kFailingHost) != std::string::npos) {
      g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_FAILED, "the PAC script failed");
      g_object_unref(task);
      return;
    }
    if (std::string(uri).find(kLatePath) != std::string::npos) {
      // The answer is returned and the task released before the sleep, so the caller has its
      // answer while this thread stays busy for kLateBy.
      g_task_return_pointer(task, direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
      g_object_unref(task);
      std::this_thread::sleep_for(kLateBy);
      return;
    }
    // Without a cancellable nothing could ever release a held lookup, so the held host answers
    // direct then rather than hang.
    if (std::string(uri).find(kHeldHost) == std::string::npos || !cancellable) {
      g_task_return_pointer(task, direct(), reinterpret_cast<GDestroyNotify>(g_strfreev));
      g_object_unref(task);
      return;
    }
    ++heldLookups;
    // If the cancellable is already cancelled, g_cancellable_connect runs the handler at once; the
    // task reference passes to the connection and is dropped with g_object_unref when the handler
    // is disconnected.
    g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer held) {
                            g_task_return_new_error(G_TASK(held), G_IO_ERROR, G_IO_ERROR_CANCELLED,
                                                    "cancelled");
                          }),
                          task, g_object_unref);
  };
  // Hands the list to the caller, or sets the error and yields null for the failing and cancelled
  // cases.
  iface->lookup_finish = [](GProxyResolver*, GAsyncResult* result, GError** error) {
    return static_cast<char**>(g_task_propagate_pointer(G_TASK(result), error));
  };
}

// Runs during static initialisation, before any test: registering the extension point and ensuring
// the type make "kiv-held" available, and the variable must be set before GIO first picks its
// default resolver.
const bool kHeldResolverChosen = [] {
  g_io_extension_point_register(G_PROXY_RESOLVER_EXTENSION_POINT_NAME);
  g_type_ensure(held_resolver_get_type());
  return g_setenv("GIO_USE_PROXY_RESOLVER", "kiv-held", TRUE);
}();

}  // namespace

namespace kiv::net {
namespace {

using namespace kiv::platform;

// What one completion handler received, kept so the test can inspect it after the main loop stops.
struct Outcome {
  std::optional<HttpResponse> response;
  std::optional<HttpError> error;
};

TEST(ProxyResolutionTest, AHeldLookupStallsNoOtherTransferAndEndsWithItsCancel) {
  ASSERT_TRUE(kHeldResolverChosen);
  testing::TemporaryDirectory folder;
  testing::HttpsTestServer server(folder.path());
  server.respond([](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{.status = 200, .body = "fine"};
  });
  auto session = HttpSession::create(server.sessionConfiguration(), nullptr, mainQueue());
  std::optional<Outcome> held, other;
  auto heldTask = session->dataTask(
      {.url = std::string("https://") + kHeldHost + "/file"},
      [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
        held = Outcome{std::move(response), std::move(error)};
      });
  heldTask->resume();
  // Waits until the held lookup is parked, so the second transfer certainly runs while it is
  // outstanding.
  ASSERT_TRUE(testing::runMainLoopUntil([] { return heldLookups == 1; }));

  session
      ->dataTask(
          {.url = std::string("https://") + build_settings::kDownloadHostProduction + "/f"},
          [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
            other = Outcome{std::move(response), std::move(error)};
          })
      ->resume();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return other.has_value(); }));
  EXPECT_FALSE(other->error) << other->error->description;
  EXPECT_EQ(other->response->statusCode, 200);
  // Still empty here: the other transfer completed while the held one waited.
  EXPECT_FALSE(held) << "the held lookup answers only when cancelled";

  // The task's cancel must reach the lookup's cancellable; that is the only thing that completes
  // it.
  heldTask->cancel();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return held.has_value(); }));
  ASSERT_TRUE(held->error);
  EXPECT_EQ(held->error->code, HttpError::Code::cancelled);
  // Only the other transfer reached the server; the held one ended during its lookup.
  EXPECT_EQ(server.requests().size(), 1u);
  session->finishTasksAndInvalidate();
}

// A lookup is part of connecting: one held longer than the request's time-out ends the transfer
// as timed out.
TEST(ProxyResolutionTest, ALookupLongerThanTheTimeOutEndsTheTransferAsTimedOut) {
  // No test server: with the held lookup never answering, only the 200 ms request time-out can end
  // this transfer.
  auto session = HttpSession::create(HttpSessionConfiguration{}, nullptr, mainQueue());
  std::optional<Outcome> held;
  session
      ->dataTask(
          {.url = std::string("https://") + kHeldHost + "/file",
           .timeout = std::chrono::milliseconds(200)},
          [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
            held = Outcome{std::move(response), std::move(error)};
          })
      ->resume();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return held.has_value(); }));
  ASSERT_TRUE(held->error);
  EXPECT_EQ(held->error->code, HttpError::Code::timedOut);
  // The transfer ended before any response, since it never got past its lookup.
  EXPECT_FALSE(held->response);
  session->finishTasksAndInvalidate();
}

// A lookup that fails is its own transfer's failure: the transfer beside it goes through, and
// the process goes on.
TEST(ProxyResolutionTest, AFailingLookupFailsOnlyItsOwnTransfer) {
  testing::TemporaryDirectory folder;
  testing::HttpsTestServer server(folder.path());
  server.respond([](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{.status = 200, .body = "fine"};
  });
  auto session = HttpSession::create(server.sessionConfiguration(), nullptr, mainQueue());
  std::optional<Outcome> failing, other;
  // The handler writes into the optional by reference, so each optional must outlive its transfer;
  // the wait below keeps them alive until both are set.
  auto collect = [](std::optional<Outcome>& into) {
    return
        [&into](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
          into = Outcome{std::move(response), std::move(error)};
        };
  };
  session->dataTask({.url = std::string("https://") + kFailingHost + "/file"}, collect(failing))
      ->resume();
  session
      ->dataTask({.url = std::string("https://") + build_settings::kDownloadHostProduction + "/f"},
                 collect(other))
      ->resume();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return failing && other; }));
  ASSERT_TRUE(failing->error);
  // The resolver's failure surfaces as a transport error that still carries its message.
  EXPECT_EQ(failing->error->code, HttpError::Code::transport);
  EXPECT_NE(failing->error->description.find("the PAC script failed"), std::string::npos);
  EXPECT_FALSE(other->error) << other->error->description;
  // Only the other transfer reached the server.
  EXPECT_EQ(server.requests().size(), 1u);
  session->finishTasksAndInvalidate();
}

// An answer that is in when the deadline passes is used, not turned into a time-out.
TEST(ProxyResolutionTest, AnAnswerInByTheDeadlineWins) {
  testing::TemporaryDirectory folder;
  testing::HttpsTestServer server(folder.path());
  server.respond([](const testing::RecordedRequest&) {
    return testing::ScriptedResponse{.status = 200, .body = "fine"};
  });
  auto configuration = server.sessionConfiguration();
  // 2000 / 2 gives a 1000 ms time-out: the answer is in at once, but the resolver's thread sleeps
  // past 1000 ms, so the deadline passes with the answer already waiting.
  configuration.timeoutIntervalForRequest = kLateBy / 2;
  auto session = HttpSession::create(configuration, nullptr, mainQueue());
  std::optional<Outcome> late;
  session
      ->dataTask(
          {.url = std::string("https://") + build_settings::kDownloadHostProduction + kLatePath},
          [&](std::string, std::optional<HttpResponse> response, std::optional<HttpError> error) {
            late = Outcome{std::move(response), std::move(error)};
          })
      ->resume();
  ASSERT_TRUE(testing::runMainLoopUntil([&] { return late.has_value(); }));
  // Success shows the waiting answer was used rather than replaced by a time-out.
  EXPECT_FALSE(late->error) << late->error->description;
  EXPECT_EQ(server.requests().size(), 1u);
  session->finishTasksAndInvalidate();
}

}  // namespace
}  // namespace kiv::net
