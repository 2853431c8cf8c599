#pragma once
#include <memory>

#include "ui/installer_window.h"

namespace kiv {

// The platform's answer to a quit request.
enum class TerminateReply { now, cancel };

// Answers the platform's question whether the application may quit.
class BootstrapDelegate {
 public:
  TerminateReply applicationShouldTerminate() const;
};

// The installer's entry point and its process-wide values, touched on the main thread only.
namespace BootstrapApplication {

// Runs the launch sequence, then the event loop; returns when either ends.
void main(int argc, char** argv);

// The installer window once created.
std::unique_ptr<InstallerWindow>& window();

// Descriptor of the lock file; -1 until opened. Never closed: held until the process ends.
int& lock();

const BootstrapDelegate& delegate();

}  // namespace BootstrapApplication
}  // namespace kiv
