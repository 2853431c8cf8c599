#include "telemetry/installer_telemetry.h"

#include "build_settings.h"
#include "platform/check.h"
#include "platform/files/paths.h"
#include "platform/scope_exit.h"
#include "platform/text/iso8601.h"
#include "platform/text/json.h"
#include "platform/text/uuid.h"
#include "telemetry/delivery_receipt.h"
#include "telemetry/event_spool.h"
#include "telemetry/telemetry_activity.h"
#include "telemetry/telemetry_event.h"
#include "telemetry/telemetry_identity.h"

namespace kiv {

namespace fs = std::filesystem;
using platform::Json;

namespace {

// A temporary file this old was left by a process that ended before its rename.
constexpr std::chrono::seconds kStaleTemporaryAge{60};

std::string now() {
  return platform::iso8601WithMilliseconds(std::chrono::system_clock::now());
}

}  // namespace

InstallerTelemetry::InstallerTelemetry(InstallConfiguration configuration,
                                       std::optional<fs::path> directory,
                                       SessionConfigurationFactory sessionConfiguration)
    : configuration_(std::move(configuration)),
      directory_(directory
                     ? std::move(*directory)
                     : platform::homeDirectory() / ("Library/Application Support/" +
                                                    configuration_.productName() + "/Attribution")),
      sessionConfiguration_(std::move(sessionConfiguration)),
      activity_(std::make_shared<TelemetryActivity>()) {}

InstallerTelemetry::~InstallerTelemetry() {
  activity_->close();
  worker_->shutdown();
  workerEnded_ = true;
  // The sequence has ended: what it had no turn left for is stored here, in call order.
  while (storeNext()) {
  }
}

void InstallerTelemetry::record(std::string_view name) {
  KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
  if (!TelemetryEvent::isKnownName(name)) return;
  activity_->begin();
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    recorded_.emplace_back(name);
    schedule = !std::exchange(storing_, true);
  }
  if (schedule) worker_->async([this] { storeInTurn(); });
}

void InstallerTelemetry::storeInTurn() {
  KIV_CHECK(worker_->isCurrent(), "runs on the telemetry worker");
  if (!storeNext()) return;
  {
    std::lock_guard lock(mutex_);
    if (recorded_.empty()) {
      storing_ = false;
      return;
    }
  }
  // One event per turn: the completions that arrived meanwhile run before the next one, so
  // their ".sent" markers keep the spool's pending count down during a burst.
  worker_->async([this] { storeInTurn(); });
}

bool InstallerTelemetry::storeNext() {
  KIV_CHECK(onWorker(), "runs on the telemetry worker");
  std::string name;
  {
    std::lock_guard lock(mutex_);
    if (recorded_.empty()) {
      storing_ = false;
      return false;
    }
    name = std::move(recorded_.front());
    recorded_.pop_front();
  }
  platform::ScopeExit done([this] { activity_->end(); });
  try {
    recordNow(name);
  } catch (...) {  // telemetry never fails visibly: the event is dropped or stays pending
  }
  return true;
}

Json InstallerTelemetry::identity(const fs::path& directory) {
  return TelemetryIdentity::load(directory);
}

std::string InstallerTelemetry::host(std::string_view environment) {
  return environment == "production" ? build_settings::kTelemetryHostProduction
                                     : build_settings::kTelemetryHostStaging;
}

bool InstallerTelemetry::waitUntilIdle(std::chrono::milliseconds timeout) const {
  return activity_->waitUntilIdle(timeout);
}

void InstallerTelemetry::recordNow(const std::string& name) {
  KIV_CHECK(onWorker(), "runs on the telemetry worker");
  Json identity = InstallerTelemetry::identity(directory_);
  std::string eventId = platform::randomLowercaseUuid();
  Json event = TelemetryEvent::record(name, configuration_, identity, eventId, now());
  EventSpool spool(directory_ / "events");
  spool.prepare();
  if (!spoolTidied_) {
    // Before this object's first delivery, so none of its own markers is being written.
    spool.removeStaleTemporaries(kStaleTemporaryAge);
    spoolTidied_ = true;
  }
  if (spool.pendingCount() >= EventSpool::kMaxPending) return;
  std::string bytes = platform::serializeCompact(event);
  fs::path file = spool.store(eventId, bytes);
  submit(bytes, file, eventId);
}

void InstallerTelemetry::submit(const std::string& bytes, const fs::path& path,
                                const std::string& eventId) {
  KIV_CHECK(onWorker(), "runs on the telemetry worker");
  // The completion comes back to this sequence, which it keeps alive for the session; once the
  // sequence has shut down, it is dropped.
  auto session = net::HttpSession::create(sessionConfiguration_(), nullptr, *worker_);
  net::HttpRequest post;
  post.method = "POST";
  post.url = "https://" + host(configuration_.environment()) + "/v2/telemetry/events";
  post.body = bytes;
  post.timeout = std::chrono::seconds(10);
  // One byte past the largest receipt: a longer answer stops the transfer, and is refused as
  // before, without being held in memory.
  post.maximumBodySize = DeliveryReceipt::kMaxBodySize + 1;
  post.setValue("application/json", "Content-Type");
  // The completion holds only its own values and the shared activity, never this object.
  auto task = session->dataTask(
      std::move(post), [worker = worker_, activity = activity_, path, eventId](
                           std::string body, std::optional<net::HttpResponse> response,
                           std::optional<net::HttpError> error) {
        KIV_CHECK(worker->isCurrent(), "runs on the telemetry worker");
        platform::ScopeExit done([&activity] { activity->end(); });
        if (error || !response) return;
        if (DeliveryReceipt::isDurable(response->statusCode, body, eventId))
          EventSpool::markDelivered(path, DeliveryReceipt::marker(now()));
      });
  if (activity_->track(task)) task->resume();
  session->finishTasksAndInvalidate();
}

}  // namespace kiv
