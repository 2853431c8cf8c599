#pragma once
#include <filesystem>

#include "config/install_configuration.h"

typedef struct _GtkWidget GtkWidget;

namespace kiv {

// The installer's only window and the controller of the installation flow.
class InstallerWindow {
 public:
  InstallerWindow(InstallConfiguration configuration, std::filesystem::path cache);
  ~InstallerWindow();
  InstallerWindow(const InstallerWindow&) = delete;
  InstallerWindow& operator=(const InstallerWindow&) = delete;

  // Shows the window in front and gives it the keyboard focus.
  void makeKeyAndOrderFront();

  // Whether the window may close now: not while busy.
  bool windowShouldClose();

 private:
  InstallConfiguration configuration_;
  std::filesystem::path cache_;
  GtkWidget* window_ = nullptr;
  bool busy_ = false;
};

}  // namespace kiv
