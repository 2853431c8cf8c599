#pragma once
#include <memory>
#include <utility>

#include "platform/check.h"
#include "platform/tasks/queue.h"

namespace kiv::platform {

// Held by an object whose callbacks may outlive it: a callback bound to the token runs only
// while the token (and so its owner) lives. The owner is destroyed on the token's queue and
// the callbacks run there, so the check and the destruction never race.
class OwnerToken {
 public:
  explicit OwnerToken(Queue& queue = mainQueue())
      : flag_(std::make_shared<Flag>(Flag{&queue, true})) {}
  ~OwnerToken() {
    KIV_CHECK(flag_->queue->isCurrent(), "runs on the owner's queue");
    flag_->alive = false;
  }
  OwnerToken(const OwnerToken&) = delete;
  OwnerToken& operator=(const OwnerToken&) = delete;

  // A callable that calls function with its arguments while the owner lives, else does nothing.
  // Call it on the token's queue.
  template <typename Function>
  auto bind(Function function) const {
    return [flag = std::shared_ptr<const Flag>(flag_),
            function = std::move(function)](auto&&... arguments) mutable {
      KIV_CHECK(flag->queue->isCurrent(), "runs on the owner's queue");
      if (flag->alive) function(std::forward<decltype(arguments)>(arguments)...);
    };
  }

 private:
  struct Flag {
    Queue* queue;
    bool alive;  // written and read on the queue only
  };
  const std::shared_ptr<Flag> flag_;
};

}  // namespace kiv::platform
