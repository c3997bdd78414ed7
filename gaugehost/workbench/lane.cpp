/*
 * Runs posted jobs on a thread that Post starts on demand and Serve ends when idle. Jobs run with
 * the lane's mutex released, so posting goes on meanwhile. Each successful Take is paired with one
 * Give, either when the thread cannot start or when Serve ends.
 */
#include "lane.h"

#include <chrono>
#include <system_error>

namespace {
// How long a lane's thread waits for another job before it ends.
constexpr auto LingerTime = std::chrono::seconds(2);
} // namespace

bool LaneThreads::Take(const void *module) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = running_.find(module);
  // A module already counted gets its second thread even at the limit, since the limit is on
  // modules.
  if (known != running_.end()) return ++known->second, true;
  if (running_.size() >= most_) return false;
  running_[module] = 1;
  return true;
}

void LaneThreads::Give(const void *module) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto known = running_.find(module);
  if (known != running_.end() && --known->second == 0) running_.erase(known);
}

Lane::~Lane() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  // Joined with the lock released, because Serve must take it again to finish.
  if (thread_.joinable()) thread_.join();
}

Lane::Posted Lane::Post(std::function<void()> job, Line line, bool *queued, std::string *why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (lines_[line].size() >= max_waiting_) return Full;
    if (!serving_) {
      // The thread before has let go of the lock for good: it only returns.
      if (thread_.joinable()) thread_.join();
      std::string reason;
      if (!threads_.Take(module_)) {
        reason = "gaugehost runs the requests of " + std::to_string(threads_.most()) + " modules at once already";
      } else {
        try {
          // The new thread blocks on the mutex held here, so it first looks at the lines once the
          // job is in.
          thread_ = std::thread([this] { Serve(); });
          serving_ = true;
        } catch (const std::system_error &e) {
          threads_.Give(module_);
          reason = std::string("gaugehost cannot start a thread for it: ") + e.what();
        }
      }
      if (!serving_) {
        if (why) *why = reason;
        return NoThread;
      }
    }
    // Read before the push, so the job does not count itself.
    if (queued) *queued = running_ || !lines_[Ordinary].empty() || !lines_[Bulk].empty();
    lines_[line].push_back(std::move(job));
  }
  wake_.notify_one();
  return Queued;
}

void Lane::Serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const bool any = wake_.wait_for(lock, LingerTime,
                                    [this] { return stop_ || !lines_[Ordinary].empty() || !lines_[Bulk].empty(); });
    if (stop_ || !any) break;
    // An empty line forfeits its turn. With both filled and turn_ at Ordinary, the order is
    // Ordinary, Bulk, Ordinary.
    const Line line = lines_[turn_].empty() ? Line(1 - turn_) : turn_;
    turn_ = Line(1 - line);
    std::function<void()> job = std::move(lines_[line].front());
    lines_[line].pop_front();
    running_ = true;
    lock.unlock();
    job();
    job = nullptr; // what it holds goes before the lock is taken again
    lock.lock();
    running_ = false;
  }
  // Still under the lock: a Post that comes next finds the module's count given back and starts a
  // new thread.
  serving_ = false;
  threads_.Give(module_);
}
