/*
 * Worker threads claim job indices from one shared counter, while the calling thread waits for
 * each index in turn and takes its result. One mutex guards the counter, the done flags and the
 * kept exceptions, and the caller joins the workers before it rethrows.
 */
#include "ordered_jobs.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// hardware_concurrency may return 0 when it cannot tell.
uint32_t ProcessorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

void RunOrderedJobs(size_t count, uint32_t threads, const std::function<void(size_t)> &run,
                    const std::function<void(size_t)> &take) {
  // `threads` of 0 counts as 1, and 3 jobs on 8 threads start 3 workers.
  const size_t pool = std::min<size_t>(std::clamp<uint32_t>(threads, 1, MaxJobThreads), count);
  if (pool <= 1) {
    for (size_t i = 0; i < count; ++i)
      run(i), take(i);
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<bool> done(count, false);
  std::vector<std::exception_ptr> thrown(count);
  size_t next = 0;
  auto work = [&] {
    for (;;) {
      size_t i;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == count) return;
        i = next++;
      }
      std::exception_ptr error;
      // An exception that left a thread's function would end the process.
      try {
        run(i);
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard<std::mutex> lock(mutex);
      // vector<bool> packs its flags together, so even different indices need the lock.
      done[i] = true, thrown[i] = error;
      finished.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (size_t t = 0; t < pool; ++t)
    workers.emplace_back(work);
  std::exception_ptr error;
  for (size_t i = 0; i < count && !error; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      finished.wait(lock, [&] { return bool(done[i]); });
      error = thrown[i];
    }
    if (!error) {
      try {
        take(i);
      } catch (...) {
        error = std::current_exception();
      }
    }
    if (error) {
      std::lock_guard<std::mutex> lock(mutex);
      // Jobs already claimed still run to their end before the join.
      next = count; // no job starts after one that threw
    }
  }
  for (std::thread &w : workers)
    w.join();
  if (error) std::rethrow_exception(error);
}
