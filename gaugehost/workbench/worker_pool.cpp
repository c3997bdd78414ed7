/*
 * Shares a bounded number of worker slots among seats. Take finds a seat its slot, ending the
 * longest unused worker or waiting when all slots are held, and the Lease it returns keeps the
 * seat busy until its destructor calls Give. The mutex guards the slot flags, busy flags and
 * alive_; a lease reaches its worker without the lock, relying on busy_ to keep the pool's
 * evictions away.
 */
#include "worker_pool.h"

#include <windows.h>

#include <algorithm>

namespace {
// What a worker holds in memory, about: the bound leaves the rest free.
constexpr uint64_t WorkerBytes = 32ull << 20;
// Workers kept alive for each processor, and the bound's own limits.
constexpr size_t WorkersPerProcessor = 1, FewestWorkers = 2, MostWorkers = 64;
} // namespace

WorkerPool::Lease::~Lease() {
  if (pool_) pool_->Give(*seat_);
}

ModuleWorker &WorkerPool::Lease::worker() {
  if (!seat_->worker_) seat_->worker_ = std::make_unique<ModuleWorker>(seat_->module_, pool_->timeout_ms_);
  return *seat_->worker_;
}

// The seat keeps its slot, so alive_ stays as it is and worker() can start the next child without
// another Take.
void WorkerPool::Lease::Renew() { seat_->worker_.reset(); }

WorkerSeat *WorkerPool::LongestUnused() {
  WorkerSeat *oldest = nullptr;
  for (WorkerSeat *s : seats_)
    if (s->holds_slot_ && !s->busy_ && (!oldest || s->last_used_ < oldest->last_used_)) oldest = s;
  return oldest;
}

WorkerPool::Lease WorkerPool::Take(WorkerSeat &seat, std::string *why) {
  std::unique_ptr<ModuleWorker> ended; // goes after the lock is let go: its child is ended and waited for
  std::unique_lock<std::mutex> lock(mutex_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  // A Keeps seat that still has its slot from an earlier lease skips the wait, even at the bound.
  while (!seat.holds_slot_ && alive_ >= bound_) {
    if (WorkerSeat *oldest = LongestUnused()) {
      ended = std::move(oldest->worker_);
      oldest->holds_slot_ = false;
      --alive_;
      break;
    }
    // A timeout alone does not fail the request: a slot freed just at the deadline is still taken
    // on the next pass.
    if (freed_.wait_until(lock, deadline) == std::cv_status::timeout && alive_ >= bound_ && !LongestUnused()) {
      *why = (bound_ == 1 ? "the 1 worker gaugehost keeps alive is busy"
                          : "all " + std::to_string(bound_) + " workers gaugehost keeps alive are busy") +
             "; ask again in a moment";
      return Lease();
    }
  }
  if (!seat.holds_slot_) {
    seat.holds_slot_ = true;
    ++alive_;
  }
  seat.busy_ = true;
  return Lease(this, &seat);
}

void WorkerPool::Give(WorkerSeat &seat) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    seat.busy_ = false;
    seat.last_used_ = std::chrono::steady_clock::now();
    if (seat.kind_ == WorkerSeat::Lends) {
      seat.holds_slot_ = false;
      --alive_;
    }
  }
  // Needed for a Keeps seat too: its slot stays held, but a waiter can now evict it.
  freed_.notify_all();
}

void WorkerPool::EndIdle() {
  std::vector<std::unique_ptr<ModuleWorker>> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    for (WorkerSeat *s : seats_) {
      if (!s->holds_slot_ || s->busy_ || now - s->last_used_ < idle_) continue;
      ended.push_back(std::move(s->worker_));
      s->holds_slot_ = false;
      --alive_;
    }
  }
  if (!ended.empty()) freed_.notify_all();
}

size_t WorkerPool::alive() {
  std::lock_guard<std::mutex> lock(mutex_);
  return alive_;
}

size_t DefaultWorkerBound() {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  size_t bound = WorkersPerProcessor * std::max<DWORD>(system.dwNumberOfProcessors, 1);
  MEMORYSTATUSEX memory{};
  memory.dwLength = sizeof memory;
  // With 8 processors and 128 MiB free this gives 4; with 16 MiB free it gives 0, which the clamp
  // raises to 2.
  if (GlobalMemoryStatusEx(&memory)) bound = std::min<uint64_t>(bound, memory.ullAvailPhys / WorkerBytes);
  return std::clamp(bound, FewestWorkers, MostWorkers);
}
