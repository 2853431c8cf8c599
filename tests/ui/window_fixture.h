#pragma once
// An installer window wired to real parts: an HTTPS server on loopback that serves the disk image
// with ranges and answers telemetry with receipts, the installation with the tool stand-ins into
// a temporary applications folder, and a fake opener.
#include <gtk/gtk.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "install/native_installer.h"
#include "install/running_applications.h"
#include "locale/localized.h"
#include "platform/desktop/gui.h"
#include "platform/files/files.h"
#include "platform/text/json.h"
#include "tests/install/install_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/configuration_samples.h"
#include "tests/support/https_test_server.h"
#include "tests/support/main_loop.h"
#include "tests/support/tcp_relay.h"
#include "ui/installer_window.h"

namespace kiv::testing {

// What the window shows and its flags, compared as one value.
struct Shown {
  std::string heading, detail, primary;
  bool primaryShown = false;
  std::string secondary;
  bool secondaryShown = false, secondaryEnabled = false, progressShown = false;

  bool operator==(const Shown&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{heading \"" << s.heading << "\", detail \"" << s.detail << "\", primary \""
             << s.primary << "\" " << (s.primaryShown ? "shown" : "hidden") << ", secondary \""
             << s.secondary << "\" " << (s.secondaryShown ? "shown" : "hidden") << "/"
             << (s.secondaryEnabled ? "enabled" : "disabled") << ", progress "
             << (s.progressShown ? "shown" : "hidden") << "}";
}

class WindowFixture : public InstallFixture {
 protected:
  void SetUp() override {
    InstallFixture::SetUp();
    ASSERT_TRUE(platform::openDisplay()) << "the window tests need a display (xvfb-run)";
    std::filesystem::create_directories(dir_ / "volume");
    signedBundle(dir_ / "volume/Kiv Office.app");
    makeDiskImage(dir_ / "volume", image());
    served_ = platform::readFile(image());
    configuration_ = configurationFor(image());
    std::filesystem::create_directories(cache());
    std::filesystem::permissions(cache(), std::filesystem::perms::owner_all);
    std::filesystem::create_directories(parent());
    std::filesystem::create_directories(dir_ / "server");
    server_ = std::make_unique<HttpsTestServer>(dir_ / "server");
    server_->respond([this](const RecordedRequest& request) { return answer(request); });
  }

  void TearDown() override {
    window_.reset();
    running_.clear();
    relay_.reset();
    server_.reset();
    InstallFixture::TearDown();
  }

  std::filesystem::path image() const { return dir_ / "served.dmg"; }
  std::filesystem::path cache() const { return home() / "Library/Caches/ze.rerazirer.installer"; }
  std::filesystem::path parent() const { return dir_ / "Applications"; }
  std::filesystem::path target() const { return parent() / "Kiv Office.app"; }
  std::filesystem::path partial() const { return cache() / (configuration_.sha256() + ".partial"); }

  // The answer for package requests; telemetry always gets its receipt.
  std::function<ScriptedResponse(const RecordedRequest&)> package =
      [this](const RecordedRequest& request) {
        return HttpsTestServer::servingRanges(served_, request);
      };

  ScriptedResponse answer(const RecordedRequest& request) {
    if (request.path == "/v2/telemetry/events") return HttpsTestServer::durableReceipt(request);
    return package(request);
  }

  InstallerWindow& makeWindow(double quitTimeout = 20) {
    InstallerWindow::Services services = services_;
    services.downloadSession = [this] {
      auto session = server_->sessionConfiguration();
      return relay_ ? relay_->routing(std::move(session)) : session;
    };
    services.downloadRetries = retries_;
    services.telemetrySession = [this] { return server_->sessionConfiguration(); };
    services.installParent = parent();
    services.findDesktopEntry = findDesktopEntry;
    services.openApplication = [this](const std::filesystem::path& bundle) {
      std::lock_guard lock(mutex_);
      opened_.push_back(bundle);
      if (openFailures_ > 0) {
        --openFailures_;
        throw InstallerFailure::fromKey("invalidPackage");
      }
    };
    // Only this test's own sample applications count as running copies and get the request.
    services.applicationIsRunning = [this](const std::string& id) {
      return !ownRunning(id).empty();
    };
    services.terminateApplication = [this](const std::string& id) {
      for (pid_t pid : ownRunning(id)) ::kill(pid, SIGTERM);
    };
    services.quitTimeout = quitTimeout;
    services.terminate = [this] { ++terminated_; };
    services.resources = platform::Bundle(std::filesystem::path(KIV_SOURCE_DIR) / "resources");
    window_ = std::make_unique<InstallerWindow>(configuration_, cache(), std::move(services));
    return *window_;
  }

  // Starts the program of the bundle at the target as a running copy of the product.
  ChildProcess& runInstalledCopy(bool ignoreQuitRequest = false) {
    std::vector<std::string> arguments;
    if (ignoreQuitRequest) arguments.push_back("--ignore-term");
    running_.push_back(
        std::make_unique<ChildProcess>(target() / "Contents/MacOS/kiv-office", arguments));
    EXPECT_EQ(running_.back()->readLine(std::chrono::seconds(10)), "ready");
    return *running_.back();
  }

  std::vector<pid_t> ownRunning(const std::string& id) {
    std::vector<pid_t> own;
    for (pid_t pid : runningApplications(id))
      for (auto& child : running_)
        if (child->pid() == pid && !child->hasExited()) own.push_back(pid);
    return own;
  }

  // Installs a signed bundle of another build at the target, as an earlier installation would.
  void installCopy(const std::string& version, const std::string& build) {
    signedBundle(target(),
                 {.shortVersion = version, .versionXml = "<string>" + build + "</string>"});
  }

  Shown shown() const {
    const InstallerView& view = window_->view();
    return {view.heading(),
            view.detail(),
            view.primaryTitle(),
            static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(view.primary()))),
            view.secondaryTitle(),
            static_cast<bool>(gtk_widget_get_visible(view.secondary())),
            static_cast<bool>(gtk_widget_get_sensitive(view.secondary())),
            static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(view.progress())))};
  }

  // Serves the main loop until the window is neither busy nor waiting for a result.
  bool settle(std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
    return runMainLoopUntil([&] { return !window_->busy(); }, deadline);
  }

  // The event names the telemetry server received, sorted (deliveries run concurrently).
  std::vector<std::string> receivedEvents(size_t atLeast) {
    std::vector<std::string> names;
    runMainLoopUntil(
        [&] {
          names.clear();
          for (const RecordedRequest& request : server_->requests())
            if (request.path == "/v2/telemetry/events")
              names.push_back(platform::Json::parse(request.body).at("event_name"));
          return names.size() >= atLeast;
        },
        std::chrono::seconds(10));
    std::sort(names.begin(), names.end());
    return names;
  }

  // Requests for the package, in arrival order.
  std::vector<RecordedRequest> packageRequests() const {
    std::vector<RecordedRequest> found;
    for (const RecordedRequest& request : server_->requests())
      if (request.path != "/v2/telemetry/events") found.push_back(request);
    return found;
  }

  static std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
  }

  InstallConfiguration configuration_ = productionConfiguration();
  InstallerWindow::Services services_;  // what makeWindow() does not set itself
  std::string served_;
  std::unique_ptr<HttpsTestServer> server_;
  // When set, the download reaches the server through it.
  std::unique_ptr<TcpRelay> relay_;
  // How the window's download retries; set before makeWindow().
  DownloadRetryPolicy retries_;
  std::vector<std::unique_ptr<ChildProcess>> running_;
  std::unique_ptr<InstallerWindow> window_;
  std::mutex mutex_;
  std::vector<std::filesystem::path> opened_;
  int openFailures_ = 0;
  // The window opens the application directly, through the fake opener, unless a test sets this.
  DesktopEntryFinder findDesktopEntry;
  int terminated_ = 0;
};

}  // namespace kiv::testing
