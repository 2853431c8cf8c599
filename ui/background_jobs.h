#pragma once
#include <concepts>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/check.h"
#include "platform/tasks/owner_token.h"
#include "platform/tasks/queue.h"

namespace kiv {

// Runs blocking jobs on the user-initiated queue and hands each one's single result to the main
// queue while the owner lives. The destructor (main thread) drops the results not yet delivered
// and waits for the jobs still running, so no job outlives what it was given.
class BackgroundJobs {
 public:
  BackgroundJobs() = default;
  ~BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;

  // work runs on the background queue; done(result) runs later on the main queue, also when
  // work throws: its exception is then the result.
  template <typename Result>
  requires std::convertible_to<std::exception_ptr, Result>
  void run(std::function<Result()> work, std::function<void(Result)> done) {
    KIV_CHECK(platform::mainQueue().isCurrent(), "runs on the main queue");
    auto state = state_;
    state->started();
    // The job counts as running until it is destroyed: run, failed, or dropped by the pool.
    std::shared_ptr<void> running(nullptr, [state](void*) { state->finished(); });
    platform::userInitiatedQueue().async(
        [running, work = std::move(work), done = owner_.bind(std::move(done))]() mutable {
          std::shared_ptr<Result> result;
          try {
            result = std::make_shared<Result>(work());
          } catch (...) {  // the work's failure is a value for its caller
            result = std::make_shared<Result>(std::current_exception());
          }
          platform::mainQueue().async(
              [result, done = std::move(done)]() mutable { done(std::move(*result)); });
        });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
    void started();
    void finished();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  platform::OwnerToken owner_;  // main queue
};

}  // namespace kiv
