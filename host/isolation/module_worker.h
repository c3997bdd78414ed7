// Runs a module's code in a child process of gaugehost, never in gaugehost
// itself, and waits on it with a deadline.
//
// The parent (ModuleWorker) starts `gaugehost.exe worker PARENT_HANDLE
// ACTIVITY_BLOCK` and sends it requests on its standard input; the child
// (RunWorkerChild) answers each on its standard output, which is the
// parent's result channel and carries nothing else. Both numbers are the
// decimal values of handles the child inherits. PARENT_HANDLE is one to
// the parent process: the child follows its parent by that handle, never by
// its process id, which the system may give to another process once the
// parent is gone. ACTIVITY_BLOCK is memory the two share: before it enters
// module code the child names it there (see activity.h), so that when the
// child faults, hangs or ends, the parent can say which routine or callback
// it was in; a child that fails before it has named any is gaugehost's own
// failure. The verdict is the parent's, from the channel, the block and the
// child's exit status alone.
//
// Channel frames, both ways: see frame_codec.h.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

constexpr uint32_t DefaultWorkerTimeoutMs = 10000;

struct WorkerReply {
  enum Status {
    Done,       // `payload` holds the task's result
    Failed,     // the module cannot be used: `message` says why in one line
    Faulted,    // the module crashed, hung or ended the process: `message` says which and where
    HostFailed, // gaugehost itself could not run the task (start a worker, set up its job, or its worker
                // failed before it ran any module code): `message` says why
  };
  Status status = Faulted;
  std::string payload;
  std::string message;
  std::string activity; // Faulted: the module code it was in ("GaugeInstall")
  bool hung = false;    // Faulted: it did not return within the timeout
  bool more = false;    // Done: `payload` is one part of the answer, and Next gives the next
};

// One module's worker. A worker whose child faulted starts a fresh child on
// its next request. Not for use from two threads at once.
class ModuleWorker {
public:
  // `module` names the module in fault messages ("FILE: crashed while ...").
  ModuleWorker(std::string module, uint32_t timeout_ms);
  ~ModuleWorker(); // ends the child
  ModuleWorker(const ModuleWorker &) = delete;
  ModuleWorker &operator=(const ModuleWorker &) = delete;

  // Starts the child now, if none runs, rather than at the next request;
  // false with the reason when it cannot (the next request tries again).
  bool Start(std::string *why);
  // Sends `request` (a task and its arguments) and waits for the answer,
  // at most the timeout.
  WorkerReply Run(const std::vector<std::string> &request);
  // The next part of an answer that comes in parts, once a reply said
  // `more`: waited for at most the timeout from now. (Without one to come,
  // HostFailed.)
  WorkerReply Next();

private:
  struct Child;
  // Starts a child, or says in `why` why it cannot.
  static std::unique_ptr<Child> StartChild(std::string *why);
  // Waits for the next reply to the request sent last.
  WorkerReply Await();
  // Ends the child, and says so as `activity` faulted with `what`.
  WorkerReply Fault(const std::string &activity, const std::string &what, bool hung);
  std::string module_;
  uint32_t timeout_ms_;
  std::unique_ptr<Child> child_;
  long since_ = 0;        // the count of the child's activity changes as the part awaited began
  bool awaiting_ = false; // a part of an answer is still to come
};

// The child's side: serves requests from standard input until it closes.
// `task` answers one request: true with its result in `payload`, or false
// with a one-line reason the module cannot be used. The child ends when the
// process that `parent_handle` (an inherited handle's value) names does; a
// child given no handle to another process ends at once, with status 1 and
// nothing on its channel, as does one given no activity block it can map.
// Returns the exit status.
using WorkerTask = bool (*)(const std::vector<std::string> &request, std::string *payload, std::string *error);
int RunWorkerChild(WorkerTask task, uintptr_t parent_handle, uintptr_t activity_block);
// For a task that answers in parts: sends `part` as the next, before the
// task goes on; its own result is the last. The module code the task runs
// from here on is named afresh, as a request's is.
void SendReplyPart(const std::string &part);

// "10 s", "0.5 s": a timeout as messages give it.
std::string SecondsText(uint32_t ms);
