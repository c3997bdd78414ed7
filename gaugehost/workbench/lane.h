// A line of jobs that run one at a time, in order, for one module of the
// workbench.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs jobs one at a time on a thread of its own. Jobs wait in two lines,
// each in order with at most `max_waiting` in it, and the thread takes the
// lines by turns, so that neither line's backlog holds up the other's jobs.
class Lane {
public:
  enum Line { Ordinary, Bulk }; // Bulk: the many requests a script may send at once (sweeps)

  explicit Lane(size_t max_waiting) : max_waiting_(max_waiting), thread_([this] { Serve(); }) {}
  ~Lane() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  Lane(const Lane &) = delete;
  Lane &operator=(const Lane &) = delete;

  // False, and `job` dropped, when its line is full. `queued`, when given,
  // says whether the job has to wait for others before it runs.
  bool Post(std::function<void()> job, Line line = Ordinary, bool *queued = nullptr) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (lines_[line].size() >= max_waiting_) return false;
      if (queued) *queued = running_ || !lines_[Ordinary].empty() || !lines_[Bulk].empty();
      lines_[line].push_back(std::move(job));
    }
    wake_.notify_one();
    return true;
  }

private:
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return stop_ || !lines_[Ordinary].empty() || !lines_[Bulk].empty(); });
      if (stop_) return;
      const Line line = lines_[turn_].empty() ? Line(1 - turn_) : turn_;
      turn_ = Line(1 - line);
      std::function<void()> job = std::move(lines_[line].front());
      lines_[line].pop_front();
      running_ = true;
      lock.unlock();
      job();
      lock.lock();
      running_ = false;
    }
  }

  const size_t max_waiting_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> lines_[2];
  Line turn_ = Ordinary;
  bool running_ = false; // a job has been taken and not yet finished
  bool stop_ = false;
  std::thread thread_;
};
