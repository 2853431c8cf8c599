#pragma once
#include <filesystem>
#include <memory>
#include <optional>

struct _GDesktopAppInfo;

namespace kiv::platform {

// An application as the desktop knows it: its desktop entry, loaded with GIO.
class DesktopApplication {
 public:
  // Loads the entry; may run on any thread. None when it is missing, is no application entry,
  // or its TryExec program is not there.
  static std::optional<DesktopApplication> load(const std::filesystem::path& entry);

  // The program its Exec line starts, unquoted as a launcher reads the line; empty when the
  // line does not parse.
  std::filesystem::path executable() const;

  // Starts it the way the desktop does: GIO's launch with the display's launch context, so the
  // desktop gets startup notification; standard streams on /dev/null, a session of its own,
  // working directory "/". Main thread. Throws std::runtime_error with GIO's reason.
  void launch() const;

 private:
  explicit DesktopApplication(std::shared_ptr<_GDesktopAppInfo> info) : info_(std::move(info)) {}
  std::shared_ptr<_GDesktopAppInfo> info_;
};

}  // namespace kiv::platform
