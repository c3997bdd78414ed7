// Child processes of gaugehost: each in a job object of its own, so that
// ending it (or ending gaugehost) ends everything it started, and each
// waited on with a deadline.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One running child. Standard handles not given are the NUL device; the
// child inherits those three handles, and the handles `inherited` (under
// the same values), and no others.
class ChildProcess {
public:
  ChildProcess() = default;
  ~ChildProcess(); // ends the child and everything in its job
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  // Starts `command_line` (program and arguments in UTF-8, quoted as
  // Windows expects) in a job that ends it when this object or this process goes.
  // False, with the reason in `error`, when it cannot be started or its job
  // cannot be set up (then no child is left running).
  bool Start(const std::string &command_line, void *std_in = nullptr, void *std_out = nullptr, void *std_err = nullptr,
             std::string *error = nullptr, const std::vector<void *> &inherited = {});
  // True once the child has ended, waiting at most `timeout_ms` for it.
  bool Wait(uint32_t timeout_ms);
  // The exit status of a child that has ended.
  uint32_t ExitStatus() const;
  // Ends the child and everything it started.
  void Kill();
  uint32_t pid() const { return pid_; }
  void *handle() const { return process_; } // the child's process handle, while this object holds it

private:
  void *process_ = nullptr;
  void *job_ = nullptr;
  uint32_t pid_ = 0;
};

// Ends this process at once with `status`, as soon as no child is being
// started: a child whose start is cut short by its parent's end can be left
// in the system's start-up, out of reach of its job. For interrupts; it
// never returns.
[[noreturn]] void EndOnceNoChildIsStarting(uint32_t status);

// For tests of how children are started: `refuse_handle_list` starts them
// as where the system refuses a list of the handles a child inherits;
// `while_inheritable` is called in each start while its handles are
// inheritable. Set while no child is being started.
struct ChildStartHooks {
  bool refuse_handle_list = false;
  void (*while_inheritable)() = nullptr;
};
void SetChildStartHooks(const ChildStartHooks &hooks);

// The full path of this process's program in UTF-8, however long.
std::string ProgramPath();

// A pipe whose ends are not inherited by any child unless handed to Start.
bool CreatePrivatePipe(void **read_end, void **write_end);
void CloseHandleIfOpen(void **handle);

struct ChildResult {
  int status = -1;        // the exit status; -1 when the program could not start
  bool timed_out = false; // ended after the time allowed
  uint32_t pid = 0;       // its process id, once started
  std::string output;     // standard output and standard error together
};

// Runs `command_line` (as Start takes it) to its end, collecting what it
// prints, waiting at most `timeout_ms`; a child still running then is ended
// and reported with status `timeout_status`.
ChildResult RunChild(const std::string &command_line, uint32_t timeout_ms, int timeout_status);
