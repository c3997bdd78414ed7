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

namespace {

// Frame kinds. Parent to child:
constexpr char FrameRequest = 'Q'; // the task and its arguments, each ended by a NUL
// Child to parent:
constexpr char FrameActivity = 'A';  // the module code about to run
constexpr char FrameResult = 'R';    // the task's result
constexpr char FrameFailure = 'F';   // the module cannot be used: the reason
constexpr char FrameException = 'X'; // an exception: 32-bit code, address, and 1 when in module code
constexpr char FrameFault = 'U';     // a fault the host cannot continue after: what it was
constexpr size_t FrameHeaderBytes = 5;
constexpr uint32_t MaxFrameBytes = 256u << 20;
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

bool ReadAll(HANDLE h, void *data, size_t n) {
  auto *p = static_cast<char *>(data);
  while (n) {
    DWORD got = 0;
    if (!ReadFile(h, p, DWORD(n), &got, nullptr) || !got) return false;
    p += got, n -= got;
  }
  return true;
}

bool WriteAll(HANDLE h, const void *data, size_t n) {
  auto *p = static_cast<const char *>(data);
  while (n) {
    DWORD put = 0;
    if (!WriteFile(h, p, DWORD(n), &put, nullptr) || !put) return false;
    p += put, n -= put;
  }
  return true;
}

// One write for a small frame (pipe writes are costly under Wine), from
// the stack, so that the fault handlers need no heap.
bool SendFrame(HANDLE h, char kind, const void *data, uint32_t n) {
  constexpr uint32_t OneWriteBytes = 4096;
  char frame[FrameHeaderBytes + OneWriteBytes] = {kind, char(n), char(n >> 8), char(n >> 16), char(n >> 24)};
  if (n <= OneWriteBytes) {
    memcpy(frame + FrameHeaderBytes, data, n);
    return WriteAll(h, frame, FrameHeaderBytes + n);
  }
  return WriteAll(h, frame, FrameHeaderBytes) && WriteAll(h, data, n);
}

struct Frame {
  char kind;
  std::string data;
};

bool ReadFrame(HANDLE h, Frame *out, bool *oversized) {
  unsigned char header[FrameHeaderBytes];
  if (!ReadAll(h, header, sizeof header)) return false;
  uint32_t n = header[1] | header[2] << 8 | header[3] << 16 | uint32_t(header[4]) << 24;
  if (n > MaxFrameBytes) {
    *oversized = true;
    return false;
  }
  out->kind = char(header[0]);
  out->data.resize(n);
  return ReadAll(h, out->data.data(), n);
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
    bool oversized = false;
    if (!ReadFrame(requests, &request, &oversized) || request.kind != FrameRequest) break;
    std::vector<std::string> args;
    for (size_t at = 0; at < request.data.size();) {
      size_t end = request.data.find('\0', at);
      if (end == std::string::npos) end = request.data.size();
      args.push_back(request.data.substr(at, end - at));
      at = end + 1;
    }
    std::string payload, error;
    bool done = task(args, &payload, &error);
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

  // Reads as much as the pipe holds at a time and hands on every whole
  // frame in it.
  void Read() {
    constexpr size_t ReadBytes = 1u << 20;
    std::vector<char> pending;
    std::vector<char> chunk(ReadBytes);
    for (;;) {
      DWORD got = 0;
      bool ok = ReadFile(replies, chunk.data(), DWORD(chunk.size()), &got, nullptr) && got;
      if (ok) pending.insert(pending.end(), chunk.begin(), chunk.begin() + got);
      std::deque<Frame> whole;
      bool oversized = false;
      size_t at = 0;
      while (pending.size() - at >= FrameHeaderBytes) {
        const auto *h = reinterpret_cast<const unsigned char *>(&pending[at]);
        const uint32_t n = h[1] | h[2] << 8 | h[3] << 16 | uint32_t(h[4]) << 24;
        if (n > MaxFrameBytes) {
          oversized = true;
          break;
        }
        if (pending.size() - at - FrameHeaderBytes < n) break;
        whole.push_back({char(h[0]), std::string(&pending[at + FrameHeaderBytes], n)});
        at += FrameHeaderBytes + n;
      }
      pending.erase(pending.begin(), pending.begin() + long(at));
      std::lock_guard<std::mutex> lock(mutex);
      for (Frame &f : whole)
        frames.push_back(std::move(f));
      if (!ok || oversized) {
        ended = true;
        garbled = oversized;
      }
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
  std::string data;
  for (const std::string &a : request)
    data += a, data += '\0';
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
