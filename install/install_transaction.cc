/*
 * Keeps an installation's undos in registration order and runs them in reverse when end() is
 * called, skipping failure-only undos after a success. Each failed clean-up goes through note()
 * into both the returned list and the work folder's record. The work folder is removed only while
 * that list is still empty.
 */
#include "install/install_transaction.h"

#include <algorithm>
#include <utility>

#include "platform/check.h"

namespace kiv {

InstallTransaction::~InstallTransaction() {
  KIV_CHECK(ended_, "an installation ends through end()");
}

void InstallTransaction::undoAtEnd(CleanUpStep step, std::function<void()> undo) {
  undos_.push_back({step, std::move(undo), false});
}

void InstallTransaction::undoOnFailure(CleanUpStep step, std::function<void()> undo) {
  undos_.push_back({step, std::move(undo), true});
}

// Removes every undo registered under this step, so a step registered twice is dropped entirely.
void InstallTransaction::forget(CleanUpStep step) {
  std::erase_if(undos_, [step](const Undo& undo) { return undo.step == step; });
}

void InstallTransaction::failed(CleanUpStep step, std::exception_ptr error) {
  note(step, std::move(error));
}

void InstallTransaction::note(CleanUpStep step, std::exception_ptr error) noexcept {
  failures_.push_back({step, error});
  workFolder_.noteUnfinished(step, error);
}

std::vector<CleanUpFailure> InstallTransaction::end(bool succeeded) noexcept {
  ended_ = true;
  for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) {
    if (undo->onFailureOnly && succeeded) continue;
    try {
      undo->action();
    } catch (...) {  // an undo that failed is noted and reported, never dropped
      note(undo->step, std::current_exception());
    }
  }
  undos_.clear();
  if (failures_.empty()) {
    try {
      workFolder_.remove();
    } catch (...) {  // reported like any other clean-up; what is left keeps its record
      // Added without note(), so the work folder's record gets no entry for the folder's own
      // removal.
      failures_.push_back({CleanUpStep::removeWorkFolder, std::current_exception()});
    }
  }
  return std::move(failures_);
}

}  // namespace kiv
