#pragma once
#include "config/installer_failure.h"

namespace kiv {

// The network interrupted the transfer: a dropped or stalled connection, a time-out, a body that
// ended early, or a server error (5xx). Trying again later resumes from the bytes held. Its
// message is what the user sees once the download stops trying.
class InterruptedDownload : public InstallerFailure {
 public:
  using InstallerFailure::InstallerFailure;
};

// The download was paused on request; its message is the "paused" text.
class PausedDownload : public InstallerFailure {
 public:
  using InstallerFailure::InstallerFailure;
};

}  // namespace kiv
