#include "module_worker.h"

#include <windows.h>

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
constexpr char FrameActivity = 'A';  // the module code about to run
constexpr char FrameResult = 'R';    // the task's result
constexpr char FrameFailure = 'F';   // the module cannot be used: the reason
constexpr char FrameException = 'X'; // an exception: 32-bit code, address, and 1 when in module code
constexpr char FrameFault = 'U';     // a fault the host cannot continue after: what it was
// Exit status of a child that reported a fault of its module.
constexpr UINT FaultedChildStatus = 3;
// How long a child that closed its channel may take to end.
constexpr DWORD EndingChildMs = 5000;
// Exception codes of severity "error" (the top two bits set).
constexpr DWORD ErrorSeverityMask = 0xC0000000;

std::string Hex32(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(v));
  return text;
}

// --- The child's side. ---

HANDLE g_channel = nullptr;
std::string g_last_activity;

void ReportActivity(const std::string &what) {
  if (what == g_last_activity) return;
  g_last_activity = what;
  SendFrame(g_channel, FrameActivity, what.data(), uint32_t(what.size()));
}

[[noreturn]] void ReportException(const EXCEPTION_RECORD *record) {
  uint32_t data[3] = {uint32_t(record->ExceptionCode), uint32_t(reinterpret_cast<uintptr_t>(record->ExceptionAddress)),
                      InModuleCode() ? 1u : 0u};
  SendFrame(g_channel, FrameException, data, sizeof data);
  TerminateProcess(GetCurrentProcess(), FaultedChildStatus);
  for (;;)
    Sleep(INFINITE);
}

bool IsFatal(DWORD code) {
  return (code & ErrorSeverityMask) == ErrorSeverityMask || code == DWORD(EXCEPTION_BREAKPOINT) ||
         code == DWORD(EXCEPTION_SINGLE_STEP) || code == DWORD(EXCEPTION_DATATYPE_MISALIGNMENT);
}

// Runs before any frame-based handler, so that a module that wrote over
// the stack or its exception records is still caught.
LONG CALLBACK OnException(EXCEPTION_POINTERS *info) {
  if (InModuleCode() && IsFatal(info->ExceptionRecord->ExceptionCode)) ReportException(info->ExceptionRecord);
  return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI OnUnhandled(EXCEPTION_POINTERS *info) { ReportException(info->ExceptionRecord); }

void OnModuleFault(const std::string &fault) {
  SendFrame(g_channel, FrameFault, fault.data(), uint32_t(fault.size()));
  TerminateProcess(GetCurrentProcess(), FaultedChildStatus);
  for (;;)
    Sleep(INFINITE);
}

std::string ProgramPath() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

} // namespace

std::string SecondsText(uint32_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
  return text;
}

int RunWorkerChild(WorkerTask task, uint32_t parent_pid) {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  // A worker outlives no parent, however the parent ended (its job ends the
  // worker too, where the system honours that).
  if (HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_pid)) {
    std::thread([parent] {
      WaitForSingleObject(parent, INFINITE);
      TerminateProcess(GetCurrentProcess(), FaultedChildStatus);
    }).detach();
  }
  HANDLE requests = GetStdHandle(STD_INPUT_HANDLE);
  g_channel = GetStdHandle(STD_OUTPUT_HANDLE);
  AddVectoredExceptionHandler(1, OnException);
  SetUnhandledExceptionFilter(OnUnhandled);
  SetActivityListener(ReportActivity);
  SetModuleFaultHandler(OnModuleFault);
  for (Frame request;;) {
    if (!ReadFrame(requests, &request) || request.kind != FrameRequest) break;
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

  ~Child() {
    process.Kill();
    CloseHandleIfOpen(&requests);
    if (reader.joinable()) reader.join();
    CloseHandleIfOpen(&replies);
  }
};

ModuleWorker::ModuleWorker(std::string module, uint32_t timeout_ms)
    : module_(std::move(module)), timeout_ms_(timeout_ms) {}

ModuleWorker::~ModuleWorker() = default;

WorkerReply ModuleWorker::Run(const std::vector<std::string> &request) {
  WorkerReply reply;
  std::string activity = "gaugehost's own code";
  auto fault = [&](const std::string &what) {
    child_.reset(); // ends it and anything it started
    reply.status = WorkerReply::Faulted;
    reply.activity = activity;
    reply.message = module_ + ": " + what;
    return reply;
  };
  if (!child_) {
    auto child = std::make_unique<Child>();
    void *child_in = nullptr, *child_out = nullptr;
    bool piped = CreatePrivatePipe(&child_in, &child->requests) && CreatePrivatePipe(&child->replies, &child_out);
    bool started =
        piped && child->process.Start("\"" + ProgramPath() + "\" worker " + std::to_string(GetCurrentProcessId()),
                                      child_in, child_out, nullptr);
    CloseHandleIfOpen(&child_in);
    CloseHandleIfOpen(&child_out);
    if (!started) return fault("cannot start a worker process");
    child->reader = std::thread([c = child.get()] { c->Read(); });
    child_ = std::move(child);
  }
  const std::string data = JoinArguments(request);
  Child &c = *child_;
  if (!SendFrame(c.requests, FrameRequest, data.data(), uint32_t(data.size())))
    return fault("ended the process while running " + activity);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_);
  std::unique_lock<std::mutex> lock(c.mutex);
  for (;;) {
    if (!c.frames.empty()) {
      Frame f = std::move(c.frames.front());
      c.frames.pop_front();
      if (f.kind == FrameActivity) {
        activity = f.data;
        continue;
      }
      lock.unlock();
      if (f.kind == FrameResult || f.kind == FrameFailure) {
        reply.status = f.kind == FrameResult ? WorkerReply::Done : WorkerReply::Failed;
        (f.kind == FrameResult ? reply.payload : reply.message) = std::move(f.data);
        return reply;
      }
      if (f.kind == FrameException && f.data.size() == 12) {
        uint32_t words[3];
        memcpy(words, f.data.data(), sizeof words);
        const std::string where = words[2] ? "running " + activity : "reading it after " + activity + " returned";
        return fault("crashed while " + where + " (exception " + Hex32(words[0]) + " at " + Hex32(words[1]) + ")");
      }
      if (f.kind == FrameFault) return fault(f.data + " while running " + activity);
      return fault("garbled gaugehost's result channel while running " + activity);
    }
    if (c.ended) {
      bool garbled = c.garbled;
      lock.unlock();
      if (garbled) return fault("garbled gaugehost's result channel while running " + activity);
      if (!c.process.Wait(EndingChildMs)) return fault("closed gaugehost's result channel while running " + activity);
      uint32_t status = c.process.ExitStatus();
      if ((status & ErrorSeverityMask) == ErrorSeverityMask)
        return fault("crashed while running " + activity + " (exception " + Hex32(status) + ")");
      return fault("ended the process while running " + activity + " (exit status " + std::to_string(status) + ")");
    }
    if (c.changed.wait_until(lock, deadline) == std::cv_status::timeout && c.frames.empty() && !c.ended) {
      lock.unlock();
      reply.hung = true;
      return fault("did not return from " + activity + " within " + SecondsText(timeout_ms_));
    }
  }
}
