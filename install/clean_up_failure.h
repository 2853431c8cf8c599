#pragma once
#include <exception>

namespace kiv {

// The clean-up steps of an installation, each the undo of what a step made.
enum class CleanUpStep {
  removeLeftover,        // an earlier attempt's bundle beside the target
  detachImage,           // the disk image mounted in the work folder
  removeStagedCopy,      // the copy made beside the target, when the installation failed
  removeReplacedBundle,  // the bundle the swap took out of the target
  removeWorkFolder,      // the installation's own work folder, last
};

// A clean-up that did not finish, and why. The work folder stays with the record of what is
// left, and the next installation finishes it first (WorkFolder::finishAbandoned).
struct CleanUpFailure {
  CleanUpStep step;
  std::exception_ptr error;
};

}  // namespace kiv
