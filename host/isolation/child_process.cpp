#include "child_process.h"

#include <windows.h>

#include <mutex>
#include <thread>
#include <vector>

#include "wide_text.h"

namespace {
// Handles are made inheritable only while one child is being created, under
// this lock, so that children started side by side never inherit each
// other's pipes (a pipe end held by another child would never report EOF).
std::mutex g_spawn_mutex;
} // namespace

bool UnlessChildStarting(const std::function<void()> &make) {
  std::unique_lock<std::mutex> lock(g_spawn_mutex, std::try_to_lock);
  if (!lock) return false;
  make();
  return true;
}

bool CreatePrivatePipe(void **read_end, void **write_end) {
  // Large enough that a rendered frame crosses in few reads.
  constexpr DWORD PipeBufferBytes = 1u << 20;
  HANDLE r, w;
  if (!CreatePipe(&r, &w, nullptr, PipeBufferBytes)) return false;
  *read_end = r, *write_end = w;
  return true;
}

void CloseHandleIfOpen(void **handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

std::string ProgramPath() {
  // Paths on Windows may run to 32767 characters.
  constexpr DWORD MaxPathChars = 1u << 15;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    if (n < path.size() || path.size() >= MaxPathChars) {
      path.resize(n);
      return Utf8FromWide(path);
    }
    path.resize(path.size() * 2);
  }
}

namespace {
// "what failed (error N)", with the system's error code.
std::string Failure(const char *what) { return std::string(what) + " (error " + std::to_string(GetLastError()) + ")"; }
} // namespace

bool ChildProcess::Start(const std::string &command_line, void *std_in, void *std_out, void *std_err,
                         std::string *error, void *inherited) {
  std::string ignored;
  if (!error) error = &ignored;
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  if (!job) return *error = Failure("cannot make a job object"), false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    *error = Failure("cannot make its job end it on close");
    CloseHandle(job);
    return false;
  }

  std::lock_guard<std::mutex> lock(g_spawn_mutex);
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE null_device = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                   OPEN_EXISTING, 0, nullptr);
  HANDLE handles[4] = {std_in ? std_in : null_device, std_out ? std_out : null_device, std_err ? std_err : null_device,
                       inherited ? inherited : null_device};
  // Nor do they inherit this process's own standard handles, which its
  // parent may have made inheritable: a child that outlived us would keep
  // our parent's pipes open.
  for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE own = GetStdHandle(which);
    if (own && own != INVALID_HANDLE_VALUE) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
  }
  for (HANDLE h : handles)
    if (h != null_device) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = handles[0];
  startup.hStdOutput = handles[1];
  startup.hStdError = handles[2];
  PROCESS_INFORMATION process{};
  std::wstring line = WideFromUtf8(command_line);
  // Not suspended: a child left suspended by a parent that died before
  // resuming it would never end. Workers watch their parent themselves.
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  for (HANDLE h : handles)
    if (h != null_device) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) {
    *error = Failure("cannot start it");
    CloseHandle(job);
    return false;
  }
  // A child outside its job would outlive us: it is not kept.
  if (!AssignProcessToJobObject(job, process.hProcess)) {
    *error = Failure("cannot put it in its job");
    TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(job);
    return false;
  }
  CloseHandle(process.hThread);
  process_ = process.hProcess;
  pid_ = process.dwProcessId;
  job_ = job;
  return true;
}

bool ChildProcess::Wait(uint32_t timeout_ms) {
  return process_ && WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
}

uint32_t ChildProcess::ExitStatus() const {
  DWORD status = STILL_ACTIVE;
  if (process_) GetExitCodeProcess(process_, &status);
  return status;
}

void ChildProcess::Kill() {
  if (job_) TerminateJobObject(job_, 1);
  if (process_) {
    TerminateProcess(process_, 1);
    constexpr DWORD EndingMs = 5000; // a terminated process ends at once; never wait for ever
    WaitForSingleObject(process_, EndingMs);
  }
}

ChildProcess::~ChildProcess() {
  if (process_ && WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) Kill();
  CloseHandleIfOpen(&job_);
  CloseHandleIfOpen(&process_);
}

ChildResult RunChild(const std::string &command_line, uint32_t timeout_ms, int timeout_status) {
  ChildResult result;
  void *read_end, *write_end;
  if (!CreatePrivatePipe(&read_end, &write_end)) return result;
  ChildProcess child;
  bool started = child.Start(command_line, GetStdHandle(STD_INPUT_HANDLE), write_end, write_end);
  CloseHandleIfOpen(&write_end);
  if (!started) {
    CloseHandleIfOpen(&read_end);
    return result;
  }
  result.pid = child.pid();
  // Read on a thread of its own, so that a child that hangs with its
  // output open cannot hold the deadline up.
  std::thread reader([&] {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got)
      result.output.append(buffer, got);
  });
  if (child.Wait(timeout_ms)) {
    result.status = int(child.ExitStatus());
  } else {
    child.Kill();
    result.timed_out = true;
    result.status = timeout_status;
  }
  reader.join();
  CloseHandleIfOpen(&read_end);
  return result;
}
