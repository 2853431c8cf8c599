// A sequence runs its jobs one at a time and in order on the shared pool, without holding the
// pool's other threads, and nothing of it runs once its owner has shut it down.
#include "platform/tasks/sequenced_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tasks/worker_pool.h"

namespace kiv::platform {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 20s;

// A one-shot gate a job can wait at; open() lets it through.
class Gate {
 public:
  void open() { opened_.set_value(); }
  // Waits; a job still closed in after the deadline fails the test instead of hanging it.
  void pass() const { EXPECT_EQ(wait_.wait_for(kDeadline), std::future_status::ready); }

 private:
  std::promise<void> opened_;
  std::shared_future<void> wait_ = opened_.get_future().share();
};

bool ready(std::future<void>& future) {
  return future.wait_for(kDeadline) == std::future_status::ready;
}

TEST(SequencedQueueTest, RunsEachSequenceInOrderOneJobAtATime) {
  constexpr int kSequences = 3;
  constexpr int kJobs = 300;
  struct Record {
    std::shared_ptr<SequencedQueue> queue = SequencedQueue::create();
    std::atomic<int> inFlight = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> notCurrent = 0;
    std::atomic<int> otherCurrent = 0;
    std::vector<int> order;  // touched by the sequence's jobs only
  };
  std::vector<Record> records(kSequences);
  std::atomic<int> left = kSequences * (kJobs + kJobs / 10);
  std::promise<void> allDone;
  // Checks that it runs alone in its sequence, and on it; index -1 for a job posted by a job.
  std::function<void(Record&, int)> job = [&](Record& record, int index) {
    if (record.inFlight.fetch_add(1) != 0) ++record.overlaps;
    if (!record.queue->isCurrent()) ++record.notCurrent;
    for (const Record& other : records)
      if (&other != &record && other.queue->isCurrent()) ++record.otherCurrent;
    if (index >= 0) record.order.push_back(index);
    // Posted from inside a job: runs after it, never inside it (which would count an overlap).
    if (index % 10 == 0) record.queue->async([&] { job(record, -1); });
    record.inFlight.fetch_sub(1);
    if (--left == 0) allDone.set_value();
  };
  for (int index = 0; index < kJobs; ++index)
    for (Record& record : records) record.queue->async([&, index] { job(record, index); });
  auto future = allDone.get_future();
  ASSERT_TRUE(ready(future));
  std::vector<int> expected;
  for (int index = 0; index < kJobs; ++index) expected.push_back(index);
  for (Record& record : records) {
    record.queue->shutdown();
    EXPECT_EQ(record.order, expected);
    EXPECT_EQ(record.overlaps, 0);
    EXPECT_EQ(record.notCurrent, 0);
    EXPECT_EQ(record.otherCurrent, 0);
    EXPECT_FALSE(record.queue->isCurrent());
  }
}

// While one job of a sequence blocks, its next job waits, yet the pool still runs plain jobs and
// other sequences' jobs.
TEST(SequencedQueueTest, ABlockedJobHoldsItsSequenceButNotThePool) {
  auto blocked = SequencedQueue::create();
  auto other = SequencedQueue::create();
  Gate gate;
  std::promise<void> firstStarted, secondDone, plainDone, otherDone;
  std::atomic<bool> secondStarted = false;
  blocked->async([&] {
    firstStarted.set_value();
    gate.pass();
  });
  blocked->async([&] {
    secondStarted = true;
    secondDone.set_value();
  });
  auto started = firstStarted.get_future();
  ASSERT_TRUE(ready(started));
  userInitiatedQueue().async([&] { plainDone.set_value(); });
  other->async([&] { otherDone.set_value(); });
  auto plain = plainDone.get_future();
  auto otherFuture = otherDone.get_future();
  EXPECT_TRUE(ready(plain));
  EXPECT_TRUE(ready(otherFuture));
  EXPECT_FALSE(secondStarted);
  gate.open();
  auto second = secondDone.get_future();
  EXPECT_TRUE(ready(second));
  blocked->shutdown();
  other->shutdown();
}

// shutdown() waits for the running job, runs what was submitted before it, in order, and drops
// everything submitted after it, a sequence job's own posts included.
TEST(SequencedQueueTest, ShutdownRunsWhatWasSubmittedAndDropsTheRest) {
  auto queue = SequencedQueue::create();
  Gate gate;
  std::promise<void> firstStarted;
  std::mutex mutex;
  std::vector<int> ran;
  auto note = [&](int job) {
    std::lock_guard lock(mutex);
    ran.push_back(job);
  };
  auto posted = std::make_shared<int>(0);  // held by the jobs posted after the shutdown began
  queue->async([&] {
    firstStarted.set_value();
    gate.pass();
    note(1);
  });
  queue->async([&] { note(2); });
  queue->async([&, posted] {
    note(3);
    queue->async([&, posted] { note(99); });  // the shutdown has begun: dropped
  });
  auto started = firstStarted.get_future();
  ASSERT_TRUE(ready(started));
  // The shutdown waits for job 1, which waits for the gate: open it from another thread once
  // the shutdown is under way, that is once a probe job is dropped.
  std::thread opener([&] {
    for (;;) {
      auto probe = std::make_shared<int>(0);
      queue->async([probe] {});
      if (probe.use_count() == 1) break;
      std::this_thread::yield();
    }
    gate.open();
  });
  queue->shutdown();
  opener.join();
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  }
  queue->async([&, posted] { note(100); });
  EXPECT_EQ(posted.use_count(), 1) << "a dropped job is destroyed at once";
  queue->shutdown();  // again: returns at once
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// The jobs waiting when shutdown() begins run on its thread, never on the pool meanwhile: once
// the running job ends, the pool's drain and the shutdown both want the sequence, and the drain
// must leave it. Ten rounds, since the drain, if it took jobs, would win that race about half
// the time.
TEST(SequencedQueueTest, ShutdownRunsTheWaitingJobsOnItsOwnThread) {
  const std::thread::id self = std::this_thread::get_id();
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto queue = SequencedQueue::create();
    Gate gate;
    std::promise<void> firstStarted;
    std::atomic<int> onPool = 0;
    queue->async([&] {
      firstStarted.set_value();
      gate.pass();
    });
    for (int job = 0; job < 3; ++job)
      queue->async([&] { onPool += std::this_thread::get_id() != self; });
    auto started = firstStarted.get_future();
    ASSERT_TRUE(ready(started));
    // The gate opens once the shutdown is under way, that is once a probe job is dropped.
    std::thread opener([&] {
      for (;;) {
        auto probe = std::make_shared<int>(0);
        queue->async([probe] {});
        if (probe.use_count() == 1) break;
        std::this_thread::yield();
      }
      gate.open();
    });
    queue->shutdown();
    opener.join();
    EXPECT_EQ(onPool, 0);
  }
}

// The pool may never run the sequence's turn: stopped, it dropped it; busy, it runs it after the
// owner has gone. Either way the owner's shutdown neither hangs nor lets a job run twice or late.
TEST(SequencedQueueTest, ShutdownDoesNotDependOnThePool) {
  struct Case {
    const char* name;
    bool stopPool;
  };
  const Case cases[] = {{"pool stopped, turn dropped", true}, {"pool busy, turn late", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkerPool pool("test-pool", 1);
    Gate gate;
    std::promise<void> poolBlocked;
    if (c.stopPool) {
      pool.shutdown();
    } else {
      pool.async([&] {
        poolBlocked.set_value();
        gate.pass();
      });
      auto blocked = poolBlocked.get_future();
      ASSERT_TRUE(ready(blocked));
    }
    auto queue = SequencedQueue::create(pool);
    std::atomic<int> runs = 0;
    std::vector<int> order;
    std::atomic<int> offSequence = 0;
    for (int job = 0; job < 3; ++job)
      queue->async([&, job] {
        if (!queue->isCurrent()) ++offSequence;
        ++runs;
        order.push_back(job);
      });
    queue->shutdown();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(offSequence, 0);
    if (!c.stopPool) {
      // The late turn finds nothing to run.
      gate.open();
      std::promise<void> after;
      pool.async([&] { after.set_value(); });
      auto afterFuture = after.get_future();
      ASSERT_TRUE(ready(afterFuture));
      EXPECT_EQ(runs, 3);
    }
  }
}

// The pool's late turn comes while shutdown() runs a job on its caller's thread: it must leave
// the next job to the shutdown instead of running it beside the first.
TEST(SequencedQueueTest, ALateTurnNeverRunsBesideTheShutdown) {
  WorkerPool pool("test-pool", 1);
  Gate poolGate, jobGate;
  std::promise<void> poolBlocked, firstStarted;
  pool.async([&] {
    poolBlocked.set_value();
    poolGate.pass();
  });
  auto blocked = poolBlocked.get_future();
  ASSERT_TRUE(ready(blocked));
  auto queue = SequencedQueue::create(pool);
  std::atomic<bool> firstDone = false, secondRan = false, secondAfterFirst = false;
  queue->async([&] {
    firstStarted.set_value();
    jobGate.pass();
    firstDone = true;
  });
  queue->async([&] {
    secondAfterFirst = firstDone.load();
    secondRan = true;
  });
  std::thread owner([&] { queue->shutdown(); });
  auto started = firstStarted.get_future();
  ASSERT_TRUE(ready(started));
  poolGate.open();
  // The pool has one thread: once this job ran, the sequence's turn has come and gone.
  std::promise<void> after;
  pool.async([&] { after.set_value(); });
  auto afterFuture = after.get_future();
  EXPECT_TRUE(ready(afterFuture));
  EXPECT_FALSE(secondRan);
  jobGate.open();
  owner.join();
  EXPECT_TRUE(secondRan);
  EXPECT_TRUE(secondAfterFirst);
}

TEST(SequencedQueueContractTest, AJobShuttingDownItsOwnSequenceStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto queue = SequencedQueue::create();
        queue->async([queue] { queue->shutdown(); });
        std::this_thread::sleep_for(kDeadline);
      },
      "own job cannot shut it down");
}

}  // namespace
}  // namespace kiv::platform
