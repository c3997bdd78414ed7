// The workers `serve` keeps alive. A module's worker starts when a request
// first needs it and ends once it has gone unused for the idle time, and
// at most `bound` are alive at once: a request that needs one more ends
// the one unused longest, or waits for one to be let go, at most the
// workers' timeout (by then the one running has answered or been ended).
// A seat that holds no worker holds no thread, pipe or process.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "module_worker.h"

// Where one user of workers sits: a module's own worker (`Keeps`), or a
// slot held only while a job runs that starts workers of its own (`Lends`,
// for the checks, which start a fresh one for each).
class WorkerSeat {
public:
  enum Kind { Keeps, Lends };
  WorkerSeat(std::string module, Kind kind) : module_(std::move(module)), kind_(kind) {}

private:
  friend class WorkerPool;
  const std::string module_; // as fault messages name it
  const Kind kind_;
  std::unique_ptr<ModuleWorker> worker_; // while it holds a slot, Keeps alone
  bool holds_slot_ = false, busy_ = false;
  std::chrono::steady_clock::time_point last_used_;
};

class WorkerPool {
public:
  WorkerPool(size_t bound, std::chrono::milliseconds idle, uint32_t timeout_ms)
      : bound_(bound), idle_(idle), timeout_ms_(timeout_ms) {}

  // A seat's slot while a job uses it; its worker is the job's alone.
  class Lease {
  public:
    Lease() = default;
    Lease(Lease &&other) noexcept : pool_(other.pool_), seat_(other.seat_) { other.pool_ = nullptr; }
    Lease &operator=(Lease &&) = delete;
    ~Lease();
    explicit operator bool() const { return pool_ != nullptr; }
    ModuleWorker &worker(); // a Keeps seat's, made at first use
    void Renew();           // ends the worker, so that the next use starts a fresh child

  private:
    friend class WorkerPool;
    Lease(WorkerPool *pool, WorkerSeat *seat) : pool_(pool), seat_(seat) {}
    WorkerPool *pool_ = nullptr;
    WorkerSeat *seat_ = nullptr;
  };

  // Every seat the pool may end a worker of, each given once before use.
  void Add(WorkerSeat *seat) { seats_.push_back(seat); }
  // A slot for `seat`, or none with the reason in one line in `why`.
  Lease Take(WorkerSeat &seat, std::string *why);
  // Ends the workers unused for the idle time.
  void EndIdle();
  size_t bound() const { return bound_; }
  // The seats holding a slot now.
  size_t alive();

private:
  void Give(WorkerSeat &seat);
  // The seat unused longest, or none; under mutex_.
  WorkerSeat *LongestUnused();

  const size_t bound_;
  const std::chrono::milliseconds idle_;
  const uint32_t timeout_ms_;
  std::vector<WorkerSeat *> seats_;
  std::mutex mutex_;
  std::condition_variable freed_;
  size_t alive_ = 0; // seats holding a slot
};

// The number of workers to keep alive at most, from this machine's
// processors and the memory it has free.
size_t DefaultWorkerBound();
