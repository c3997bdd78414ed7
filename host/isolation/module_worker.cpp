#include "module_worker.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "activity.h"
#include "child_process.h"
#include "worker_channel.h"

namespace {

// Frame kinds. Parent to child:
constexpr char FrameRequest = 'Q'; // the task and its arguments, each ended by a NUL
// Child to parent:
constexpr char FrameResult = 'R';    // the task's result
constexpr char FramePart = 'P';      // a part of the task's result, more to come: the 32-bit count of activity
                                     // changes as it was sent, then the part
constexpr char FrameFailure = 'F';   // the module cannot be used: the reason
constexpr char FrameException = 'X'; // an exception: 32-bit code, address, and 1 when in module code
constexpr char FrameFault = 'U';     // a fault the host cannot continue after: what it was
// Exit status of a child that reported a fault of its module.
constexpr UINT FaultedChildStatus = 3;
// Exit status of a child that could not set itself up.
constexpr int UnreadyChildStatus = 1;
// How long a child that closed its channel may take to end.
constexpr DWORD EndingChildMs = 5000;
// What a worker runs until it names module code.
const char *const HostCode = "gaugehost's own code";
// Exception codes of severity "error" (the top two bits set).
constexpr DWORD ErrorSeverityMask = 0xC0000000;

// The module code the child is about to run, in memory the parent shares
// with it: written by the child at each change, read by the parent only
// when the child has faulted, hung or ended, which leaves it as it was. (A
// change costs a copy, where a frame would cost a round through the system
// for both processes, and the routines and callbacks of a check change it
// dozens of times.)
struct ActivityBlock {
  static constexpr uint32_t MaxBytes = 4088; // with the two counts, one page
  volatile LONG changes; // bumped before and after each change, so odd while one is written; 0 until the first
  volatile LONG length;  // of text, in bytes; the parent reads at most MaxBytes
  char text[MaxBytes];   // the activity (activity.h), cut at MaxBytes
};
// Tries at reading the block while the child writes it (a hung module's
// thread may still be naming code), before what is there is taken as it is.
constexpr int ActivityReadTries = 1000;

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// --- The child's side. ---

HANDLE g_channel = nullptr;
ActivityBlock *g_activity = nullptr;
std::mutex g_activity_mutex; // one change at a time, from whichever thread
std::string g_last_activity; // under g_activity_mutex

void ReportActivity(const std::string &what) {
  std::lock_guard<std::mutex> lock(g_activity_mutex);
  if (what == g_last_activity) return;
  g_last_activity = what;
  const uint32_t length = std::min<uint32_t>(uint32_t(what.size()), ActivityBlock::MaxBytes);
  InterlockedIncrement(&g_activity->changes);
  memcpy(g_activity->text, what.data(), length);
  g_activity->length = LONG(length);
  InterlockedIncrement(&g_activity->changes);
}

// Has the module code run from here on named afresh, even where it is what
// was named last (a request's, or a part's, from its start); returns the
// block's count of changes so far.
uint32_t NameCodeAfresh() {
  std::lock_guard<std::mutex> lock(g_activity_mutex);
  g_last_activity.clear();
  return uint32_t(g_activity->changes);
}

// The block the parent shares by the handle `block`, or null.
ActivityBlock *MapActivityBlock(uintptr_t block) {
  HANDLE mapping = reinterpret_cast<HANDLE>(block);
  if (!mapping) return nullptr;
  void *view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(ActivityBlock));
  CloseHandle(mapping);
  return static_cast<ActivityBlock *>(view);
}

// A fault is sent by a thread kept for it, never by the faulting thread:
// that thread's stack may be the one that just overflowed. The faulting
// thread only fills this in, wakes the reporter and waits to be ended.
struct PendingFault {
  static constexpr uint32_t MaxBytes = 512;
  char kind;
  uint32_t length;
  char data[MaxBytes];
};
PendingFault g_fault;
LONG g_faulting = 0;
HANDLE g_fault_ready = nullptr;

// Set by the worker's own thread once it runs, so that no request is served
// before the system has started it: a task can then tell a thread that
// module code started from the worker's own.
HANDLE g_watch_running = nullptr;

// The worker's own thread: it ends the worker when the parent has gone, or
// once a fault is pending, after sending it.
DWORD WINAPI WatchParentAndFaults(void *parent) {
  SetEvent(g_watch_running);
  const HANDLE events[] = {g_fault_ready, static_cast<HANDLE>(parent)};
  if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0)
    SendFrame(g_channel, g_fault.kind, g_fault.data, g_fault.length);
  TerminateProcess(GetCurrentProcess(), FaultedChildStatus);
  return 0;
}

[[noreturn]] void HandOverFault(char kind, const void *data, uint32_t length) {
  if (InterlockedExchange(&g_faulting, 1) == 0) {
    g_fault.kind = kind;
    g_fault.length = length < PendingFault::MaxBytes ? length : PendingFault::MaxBytes;
    memcpy(g_fault.data, data, g_fault.length);
    SetEvent(g_fault_ready);
  }
  for (;;)
    Sleep(INFINITE);
}

[[noreturn]] void ReportException(const EXCEPTION_RECORD *record) {
  uint32_t data[3] = {uint32_t(record->ExceptionCode), uint32_t(reinterpret_cast<uintptr_t>(record->ExceptionAddress)),
                      InModuleCode() ? 1u : 0u};
  HandOverFault(FrameException, data, sizeof data);
}

bool IsFatal(DWORD code) {
  return (code & ErrorSeverityMask) == ErrorSeverityMask || code == DWORD(EXCEPTION_BREAKPOINT) ||
         code == DWORD(EXCEPTION_SINGLE_STEP) || code == DWORD(EXCEPTION_DATATYPE_MISALIGNMENT);
}

// One record of a thread's chain of exception handlers, as the system
// lays it out: the record further up the stack, then the handler.
struct HandlerRecord {
  const HandlerRecord *next;
  const void *handler;
};
const HandlerRecord *const ChainEnd = reinterpret_cast<const HandlerRecord *>(~uintptr_t(0));
constexpr int MaxHandlerRecords = 4096;
constexpr DWORD ExecutablePages = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

bool IsCode(const void *p) {
  MEMORY_BASIC_INFORMATION m;
  return VirtualQuery(p, &m, sizeof m) == sizeof m && m.State == MEM_COMMIT && (m.Protect & ExecutablePages);
}

// True when the chain the system is about to walk is whole: every record
// on the stack above the faulting frame, each above the one before, each
// handler in code, and the end mark reached.
bool HandlerChainIsWhole(const CONTEXT *context) {
  constexpr unsigned TibSelfOffset = 0x18; // the thread information block's own address, in fs
  const NT_TIB *tib;
  __asm__("movl %%fs:%c1, %0" : "=r"(tib) : "i"(TibSelfOffset));
  const auto low = uintptr_t(context->Esp), high = uintptr_t(tib->StackBase);
  const auto *record = reinterpret_cast<const HandlerRecord *>(tib->ExceptionList);
  for (int n = 0; record != ChainEnd; ++n) {
    const auto at = uintptr_t(record);
    if (n == MaxHandlerRecords || at % alignof(HandlerRecord) || at < low || at > high - sizeof *record) return false;
    if (!IsCode(record->handler)) return false;
    if (record->next != ChainEnd && uintptr_t(record->next) <= at) return false;
    record = record->next;
  }
  return true;
}

// Runs before any handler of the module's own. An exception that the
// module's handlers (or the system's, in a routine it called) deal with
// is theirs; one nobody handles reaches OnUnhandled. A stack overflow, or
// a chain of handlers the module has written over, is reported at once.
LONG CALLBACK OnException(EXCEPTION_POINTERS *info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!InModuleCode() || !IsFatal(code)) return EXCEPTION_CONTINUE_SEARCH;
  if (code == DWORD(EXCEPTION_STACK_OVERFLOW) || !HandlerChainIsWhole(info->ContextRecord))
    ReportException(info->ExceptionRecord);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS *info) { ReportException(info->ExceptionRecord); }

void OnModuleFault(const std::string &fault) { HandOverFault(FrameFault, fault.data(), uint32_t(fault.size())); }

// Starts the worker's own thread, and waits for the system to run it; false
// when this child cannot.
bool StartWatch(HANDLE parent) {
  constexpr SIZE_T WatchStackBytes = 64 << 10;
  constexpr DWORD WatchStartMs = 10000; // past it, a task takes it for a thread it did not start
  g_fault_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  g_watch_running = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!g_fault_ready || !g_watch_running) return false;
  HANDLE watch =
      CreateThread(nullptr, WatchStackBytes, WatchParentAndFaults, parent, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!watch) return false;
  CloseHandle(watch);
  WaitForSingleObject(g_watch_running, WatchStartMs);
  return true;
}

} // namespace

std::string SecondsText(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

void SendReplyPart(const std::string &part) {
  const uint32_t changes = NameCodeAfresh();
  std::string data(sizeof changes, '\0');
  memcpy(data.data(), &changes, sizeof changes);
  data += part;
  SendFrame(g_channel, FramePart, data.data(), uint32_t(data.size()));
}

int RunWorkerChild(WorkerTask task, uintptr_t parent_handle, uintptr_t activity_block) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // A worker outlives no parent, however the parent ended (its job ends the
  // worker too, where the system honours that). It follows the parent by the
  // handle it inherited; a worker that cannot follow its parent does not run.
  HANDLE parent = reinterpret_cast<HANDLE>(parent_handle);
  const DWORD parent_id = parent ? GetProcessId(parent) : 0;
  if (parent_id == 0 || parent_id == GetCurrentProcessId()) return UnreadyChildStatus;
  HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
  g_channel = GetStdHandle(STD_OUTPUT_HANDLE);
  g_activity = MapActivityBlock(activity_block);
  if (!g_activity || !StartWatch(parent)) return UnreadyChildStatus;
  AddVectoredExceptionHandler(1, OnException);
  SetUnhandledExceptionFilter(OnUnhandled);
  SetActivityListener(ReportActivity);
  SetModuleFaultHandler(OnModuleFault);
  // Requests read as they come, each whole in one read as the parent sends it.
  FrameReader in(requests);
  for (std::deque<Frame> waiting;;) {
    while (waiting.empty())
      if (!in.Read(&waiting)) return 0;
    Frame request = std::move(waiting.front());
    waiting.pop_front();
    if (request.kind != FrameRequest) break;
    NameCodeAfresh();
    std::string payload, error;
    bool done = task(SplitArguments(request.data), &payload, &error);
    const std::string &reply = done ? payload : error;
    if (!SendFrame(g_channel, done ? FrameResult : FrameFailure, reply.data(), uint32_t(reply.size()))) break;
  }
  return 0;
}

// --- The parent's side. ---

struct ModuleWorker::Child {
  ChildProcess process;
  HANDLE requests = nullptr; // our end of the child's standard input
  HANDLE replies = nullptr;  // our end of its standard output
  HANDLE activity_mapping = nullptr;
  const ActivityBlock *activity = nullptr; // shared with the child, mapped while this lives
  std::thread reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Frame> frames; // under mutex
  bool ended = false;       // under mutex: the channel closed
  bool garbled = false;     // under mutex: a frame no child sends

  // Hands on every whole frame as it arrives.
  void Read() {
    FrameReader in(replies);
    for (;;) {
      std::deque<Frame> whole;
      const bool more = in.Read(&whole);
      std::lock_guard<std::mutex> lock(mutex);
      for (Frame &f : whole)
        frames.push_back(std::move(f));
      ended = !more;
      garbled = in.garbled();
      changed.notify_all();
      if (ended) return;
    }
  }

  // Whether the child has named module code so far in its life: any fault
  // from then on may be the module's.
  bool NamedModuleCode() const { return activity->changes != 0; }

  // The module code the child named last, or HostCode when it has named
  // none since the block's count of changes was `since`.
  std::string Activity(LONG since) const {
    std::string text;
    for (int tries = 0; tries < ActivityReadTries; ++tries) {
      const LONG before = activity->changes;
      MemoryBarrier();
      if (before == since) return HostCode;
      const uint32_t length = std::min<uint32_t>(uint32_t(activity->length), ActivityBlock::MaxBytes);
      text.assign(activity->text, length);
      MemoryBarrier();
      if (before % 2 == 0 && activity->changes == before) break;
      SwitchToThread();
    }
    return text;
  }

  ~Child() {
    process.Kill();
    CloseHandleIfOpen(&requests);
    if (reader.joinable()) reader.join();
    CloseHandleIfOpen(&replies);
    if (activity) UnmapViewOfFile(activity);
    CloseHandleIfOpen(&activity_mapping);
  }
};

// A child with its pipes, its activity block, and a handle to this process
// that it inherits to follow us by.
std::unique_ptr<ModuleWorker::Child> ModuleWorker::StartChild(std::string *why) {
  auto child = std::make_unique<Child>();
  void *child_in = nullptr, *child_out = nullptr;
  HANDLE self = nullptr;
  *why = "no pipes to it";
  bool ready = CreatePrivatePipe(&child_in, &child->requests) && CreatePrivatePipe(&child->replies, &child_out);
  if (ready && !DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                                SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0)) {
    *why = "no handle to gaugehost for it (error " + std::to_string(GetLastError()) + ")";
    ready = false;
  }
  if (ready) {
    child->activity_mapping =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ActivityBlock), nullptr);
    void *view = child->activity_mapping ? MapViewOfFile(child->activity_mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    child->activity = static_cast<const ActivityBlock *>(view);
    if (!view) *why = "no memory to share with it (error " + std::to_string(GetLastError()) + ")", ready = false;
  }
  const std::string command = "\"" + ProgramPath() + "\" worker " + std::to_string(reinterpret_cast<uintptr_t>(self)) +
                              " " + std::to_string(reinterpret_cast<uintptr_t>(child->activity_mapping));
  bool started =
      ready && child->process.Start(command, child_in, child_out, nullptr, why, {self, child->activity_mapping});
  CloseHandleIfOpen(&self);
  CloseHandleIfOpen(&child_in);
  CloseHandleIfOpen(&child_out);
  if (!started) return nullptr;
  child->reader = std::thread([c = child.get()] { c->Read(); });
  return child;
}

ModuleWorker::ModuleWorker(std::string module, uint32_t timeout_ms)
    : module_(std::move(module)), timeout_ms_(timeout_ms) {}

ModuleWorker::~ModuleWorker() = default;

bool ModuleWorker::Start(std::string *why) {
  if (!child_) child_ = StartChild(why);
  return child_ != nullptr;
}

WorkerReply ModuleWorker::Fault(const std::string &activity, const std::string &what, bool hung) {
  WorkerReply reply;
  const bool module_code_ran = child_->NamedModuleCode();
  child_.reset(); // ends it and anything it started
  awaiting_ = false;
  if (!module_code_ran) {
    reply.status = WorkerReply::HostFailed; // and no module code hung
    reply.message = "its own worker process for " + module_ + " failed before any module code ran: it " + what;
    return reply;
  }
  reply.status = WorkerReply::Faulted;
  reply.activity = activity;
  reply.hung = hung;
  reply.message = module_ + ": " + what;
  return reply;
}

WorkerReply ModuleWorker::Run(const std::vector<std::string> &request) {
  std::string why;
  if (!Start(&why)) {
    WorkerReply reply;
    reply.status = WorkerReply::HostFailed;
    reply.message = "cannot start a worker process for " + module_ + ": " + why;
    return reply;
  }
  since_ = child_->activity->changes; // the child is between requests: nothing names code now
  const std::string data = JoinArguments(request);
  if (!SendFrame(child_->requests, FrameRequest, data.data(), uint32_t(data.size()))) {
    const std::string activity = child_->Activity(since_);
    return Fault(activity, "ended the process while running " + activity, false);
  }
  awaiting_ = true;
  return Await();
}

WorkerReply ModuleWorker::Next() {
  if (child_ && awaiting_) return Await();
  WorkerReply reply;
  reply.status = WorkerReply::HostFailed;
  reply.message = "gaugehost asked " + module_ + "'s worker for more of an answer that had ended";
  return reply;
}

WorkerReply ModuleWorker::Await() {
  WorkerReply reply;
  Child &c = *child_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    if (!c.frames.empty()) {
      Frame f = std::move(c.frames.front());
      c.frames.pop_front();
      lock.unlock();
      if (f.kind == FrameResult || f.kind == FrameFailure) {
        awaiting_ = false;
        reply.status = f.kind == FrameResult ? WorkerReply::Done : WorkerReply::Failed;
        (f.kind == FrameResult ? reply.payload : reply.message) = std::move(f.data);
        return reply;
      }
      uint32_t changes;
      if (f.kind == FramePart && f.data.size() >= sizeof changes) {
        memcpy(&changes, f.data.data(), sizeof changes);
        since_ = LONG(changes);
        reply.status = WorkerReply::Done;
        reply.more = true;
        reply.payload = f.data.substr(sizeof changes);
        return reply;
      }
      const std::string activity = c.Activity(since_);
      if (f.kind == FrameException && f.data.size() == 12) {
        uint32_t words[3];
        memcpy(words, f.data.data(), sizeof words);
        const bool after_module_code = !words[2] && activity != HostCode;
        const std::string where =
            after_module_code ? "reading it after " + activity + " returned" : "running " + activity;
        return Fault(activity,
                     "crashed while " + where + " (exception " + Hex32(words[0]) + " at " + Hex32(words[1]) + ")",
                     false);
      }
      if (f.kind == FrameFault) return Fault(activity, f.data + " while running " + activity, false);
      return Fault(activity, "garbled gaugehost's result channel while running " + activity, false);
    }
    if (c.ended) {
      bool garbled = c.garbled;
      lock.unlock();
      const std::string activity = c.Activity(since_);
      if (garbled) return Fault(activity, "garbled gaugehost's result channel while running " + activity, false);
      if (!c.process.Wait(EndingChildMs))
        return Fault(activity, "closed gaugehost's result channel while running " + activity, false);
      uint32_t status = c.process.ExitStatus();
      if ((status & ErrorSeverityMask) == ErrorSeverityMask)
        return Fault(activity, "crashed while running " + activity + " (exception " + Hex32(status) + ")", false);
      return Fault(activity,
                   "ended the process while running " + activity + " (exit status " + std::to_string(status) + ")",
                   false);
    }
    if (c.changed.wait_until(lock, deadline) == std::cv_status::timeout && c.frames.empty() && !c.ended) {
      lock.unlock();
      const std::string activity = c.Activity(since_);
      return Fault(activity, "did not return from " + activity + " within " + SecondsText(timeout_ms_), true);
    }
  }
}
