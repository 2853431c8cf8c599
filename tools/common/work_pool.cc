/*
 * Runs an indexed job across a pool of threads that share an atomic counter, and the calling
 * thread works as one of them. The first exception is captured under a mutex and raises a flag
 * that stops further indices from being taken. It is rethrown only after every thread has joined.
 */
#include "tools/common/work_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kiv::tools {

void forEachIndex(size_t count, const std::function<void(size_t)>& work) {
  // hardware_concurrency may report 0, so the count is raised to at least 1; count 3 on 8 cores
  // gives 3 threads, and count 0 starts no threads, so the calling thread's run returns at once.
  const size_t threads = std::min<size_t>(count, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr error;
  std::mutex errorMutex;
  auto run = [&] {
    // The flag is checked only before an index is taken, so calls already running on other threads
    // finish.
    for (size_t i; !failed && (i = next++) < count;) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(errorMutex);
        // Only the first exception is kept; later ones are dropped.
        if (!error) error = std::current_exception();
        failed = true;
      }
    }
  };
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t) pool.emplace_back(run);
  run();  // the calling thread is one of the pool
  for (std::thread& thread : pool) thread.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace kiv::tools
