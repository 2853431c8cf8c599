#pragma once
#include <exception>
#include <functional>
#include <vector>

#include "install/clean_up_failure.h"
#include "install/work_folder.h"

namespace kiv {

// One installation's work folder and the undo of each of its steps, registered as the step
// succeeds and run latest first when the installation ends. A failed undo is never dropped: it
// is noted in the work folder's record and reported, and the work folder stays with that record
// for the next installation to finish. Only when everything was undone does the folder go, last.
class InstallTransaction {
 public:
  // Makes the work folder. Throws the platform's error.
  InstallTransaction() = default;
  InstallTransaction(const InstallTransaction&) = delete;
  InstallTransaction& operator=(const InstallTransaction&) = delete;
  // Ending is part of the installation's outcome: end() must have run.
  ~InstallTransaction();

  WorkFolder& workFolder() { return workFolder_; }

  // Registers the undo of a step that has just succeeded, run however the installation ends.
  void undoAtEnd(CleanUpStep step, std::function<void()> undo);
  // Registers the undo of a step that has just succeeded, run only if the installation fails.
  void undoOnFailure(CleanUpStep step, std::function<void()> undo);
  // Drops the undo of step: what it would undo is no longer this installation's.
  void forget(CleanUpStep step);
  // Notes a clean-up that failed outside the undos.
  void failed(CleanUpStep step, std::exception_ptr error);

  // Ends the installation: runs the undos due, latest first, then removes the work folder unless
  // one of them failed. Returns every clean-up that failed. Never throws.
  std::vector<CleanUpFailure> end(bool succeeded) noexcept;

 private:
  struct Undo {
    CleanUpStep step;
    std::function<void()> action;
    bool onFailureOnly;
  };
  void note(CleanUpStep step, std::exception_ptr error) noexcept;

  WorkFolder workFolder_;
  std::vector<Undo> undos_;
  std::vector<CleanUpFailure> failures_;
  bool ended_ = false;
};

}  // namespace kiv
