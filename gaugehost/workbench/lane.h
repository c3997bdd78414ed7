// A line of jobs that run one at a time, in order, for one module of the
// workbench. A lane's thread starts when a job comes and ends once its
// lines have stayed empty for a moment, so that a module nobody asks for
// holds no thread; the lanes that share a LaneThreads run for at most its
// number of modules at once.
#pragma once

#include <stddef.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

// The modules whose lanes may run threads at once, over every lane that
// shares it: a module's lanes (one for its calls, one for its checks) count
// once together, by the module they name.
class LaneThreads {
public:
  explicit LaneThreads(size_t most) : most_(most) {}
  bool Take(const void *module); // false when `most` other modules run lanes already
  void Give(const void *module); // one of the module's lanes has ended its thread
  size_t most() const { return most_; }

private:
  const size_t most_;
  std::mutex mutex_;
  std::map<const void *, size_t> running_; // threads by module, none at 0
};

// Jobs wait in two lines, each in order with at most `max_waiting` in it,
// and the thread takes the lines by turns, so that neither line's backlog
// holds up the other's jobs.
class Lane {
public:
  enum Line { Ordinary, Bulk }; // Bulk: the many requests a script may send at once (sweeps)
  enum Posted { Queued, Full, NoThread };

  // `module`: whom the lane serves, as LaneThreads counts it.
  Lane(size_t max_waiting, LaneThreads &threads, const void *module)
      : max_waiting_(max_waiting), threads_(threads), module_(module) {}
  ~Lane(); // drops the jobs still waiting, after the one running ends
  Lane(const Lane &) = delete;
  Lane &operator=(const Lane &) = delete;

  // Queued, or the job dropped: Full when its line is full, NoThread when
  // the lane has no thread and cannot have one (`why` says why in one
  // line). `queued`, when given, says whether the job has to wait for
  // others before it runs.
  Posted Post(std::function<void()> job, Line line = Ordinary, bool *queued = nullptr, std::string *why = nullptr);

private:
  void Serve();

  const size_t max_waiting_;
  LaneThreads &threads_;
  const void *const module_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> lines_[2];
  Line turn_ = Ordinary;
  bool running_ = false; // a job has been taken and not yet finished
  bool serving_ = false; // a thread serves the lines
  bool stop_ = false;
  std::thread thread_; // the last one started; it has ended once `serving_` is false
};
