#pragma once
#include <functional>
#include <utility>

namespace kiv::platform {

// Runs an action when the scope ends, unless released. Errors of the action are ignored.
class ScopeExit {
 public:
  explicit ScopeExit(std::function<void()> action) : action_(std::move(action)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() {
    if (!action_) return;
    try {
      action_();
    } catch (...) {  // clean-up errors are ignored; the scope's own outcome counts
    }
  }
  // The action will not run any more.
  void release() { action_ = nullptr; }

 private:
  std::function<void()> action_;
};

}  // namespace kiv::platform
