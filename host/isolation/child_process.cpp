#include "child_process.h"

#include <windows.h>

#include <algorithm>
#include <map>

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "wide_text.h"

namespace {
// A child's handles are made inheritable only while it is being created.
// One made with a list of the handles it inherits takes no others, so such
// starts run side by side, sharing this lock; one made without (where the
// system refuses the list) would take every handle inheritable then, so it
// holds the lock alone: children never inherit each other's pipes (a pipe
// end held by another child would never report EOF).
std::shared_mutex g_spawn_mutex;
ChildStartHooks g_hooks;
} // namespace

void SetChildStartHooks(const ChildStartHooks &hooks) { g_hooks = hooks; }

namespace {
// How many starts in flight hand each handle on: one handed to two children
// at once (this process's standard input) stays inheritable until the last
// of them is made.
std::mutex g_handed_mutex;
std::map<HANDLE, int> g_handed; // under g_handed_mutex

void HandOn(const std::vector<HANDLE> &handles, int change) {
  std::lock_guard<std::mutex> lock(g_handed_mutex);
  for (HANDLE h : handles) {
    int &starts = g_handed[h];
    starts += change;
    if (starts == (change > 0 ? 1 : 0)) SetHandleInformation(h, HANDLE_FLAG_INHERIT, starts ? HANDLE_FLAG_INHERIT : 0);
    if (!starts) g_handed.erase(h);
  }
}
} // namespace

void EndOnceNoChildIsStarting(uint32_t status) {
  g_spawn_mutex.lock(); // held until the process has gone: no child starts after this
  TerminateProcess(GetCurrentProcess(), status);
  for (;;) // the process ends with the call above
    Sleep(INFINITE);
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

// The attributes a child is made with: it enters `job` as it is made, and
// inherits only the `count` handles listed (none else this process holds
// that happen to be inheritable: a socket a network thread is opening, a
// pipe another thread is handing to another child). attributes() is null
// where the system takes neither (the child is then put in its job once
// made); where it takes the job alone, the job alone is asked.
class ChildAttributes {
public:
  ChildAttributes(HANDLE job, const HANDLE *handles, size_t count) : job_(job), handles_(handles, handles + count) {
    listed_ = !g_hooks.refuse_handle_list && Make(2);
    if (!listed_ && !Make(1)) list_ = nullptr;
  }
  ~ChildAttributes() { Free(); }
  ChildAttributes(const ChildAttributes &) = delete;
  ChildAttributes &operator=(const ChildAttributes &) = delete;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes() const { return list_; }
  bool lists_handles() const { return listed_; } // the child inherits the listed handles only

private:
  bool Make(DWORD attributes) {
    Free();
    SIZE_T bytes = 0;
    InitializeProcThreadAttributeList(nullptr, attributes, 0, &bytes);
    storage_.assign(bytes, 0);
    auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!bytes || !InitializeProcThreadAttributeList(list, attributes, 0, &bytes)) return false;
    list_ = list;
    if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_, nullptr, nullptr))
      return Free(), false;
    if (attributes == 2 && !UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr))
      return Free(), false;
    return true;
  }
  void Free() {
    if (list_) DeleteProcThreadAttributeList(list_);
    list_ = nullptr;
  }

  HANDLE job_;                  // the attributes point here and at handles_ while the list lives
  std::vector<HANDLE> handles_; // each once
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool listed_ = false;
};
} // namespace

bool ChildProcess::Start(const std::string &command_line, void *std_in, void *std_out, void *std_err,
                         std::string *error, const std::vector<void *> &inherited) {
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

  HANDLE null_device = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
  std::vector<HANDLE> handles = {std_in ? std_in : null_device, std_out ? std_out : null_device,
                                 std_err ? std_err : null_device};
  handles.insert(handles.end(), inherited.begin(), inherited.end());
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles[0];
  startup.StartupInfo.hStdOutput = handles[1];
  startup.StartupInfo.hStdError = handles[2];
  std::vector<HANDLE> listed;
  for (HANDLE h : handles)
    if (h && h != INVALID_HANDLE_VALUE && std::find(listed.begin(), listed.end(), h) == listed.end())
      listed.push_back(h);
  ChildAttributes attributes(job, listed.data(), listed.size());
  startup.lpAttributeList = attributes.attributes();
  PROCESS_INFORMATION process{};
  std::wstring line = WideFromUtf8(command_line);

  std::shared_lock<std::shared_mutex> shared(g_spawn_mutex, std::defer_lock);
  std::unique_lock<std::shared_mutex> alone(g_spawn_mutex, std::defer_lock);
  if (attributes.lists_handles())
    shared.lock();
  else
    alone.lock();
  // Nor do they inherit this process's own standard handles, which its
  // parent may have made inheritable: a child that outlived us would keep
  // our parent's pipes open. (Once: only HandOn makes them so again, and it
  // puts them back.)
  static std::once_flag own_handles_kept;
  std::call_once(own_handles_kept, [] {
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
      HANDLE own = GetStdHandle(which);
      if (own && own != INVALID_HANDLE_VALUE) HandOn({own}, 0);
    }
  });
  HandOn(listed, +1);
  if (g_hooks.while_inheritable) g_hooks.while_inheritable();
  // The system makes every process with its first thread suspended and
  // resumes it once made; a child whose parent ends in between stays
  // suspended, out of reach of its own watch on the parent. So it enters
  // its job as it is made, where the system lets it, and ends with the job.
  const DWORD flags = startup.lpAttributeList ? EXTENDED_STARTUPINFO_PRESENT : 0;
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                &startup.StartupInfo, &process);
  HandOn(listed, -1);
  if (shared.owns_lock()) shared.unlock();
  if (alone.owns_lock()) alone.unlock();
  if (null_device != INVALID_HANDLE_VALUE) CloseHandle(null_device);
  if (!started) {
    *error = Failure("cannot start it");
    CloseHandle(job);
    return false;
  }
  // A child outside its job would outlive us: it is not kept.
  BOOL in_its_job = FALSE;
  if ((!IsProcessInJob(process.hProcess, job, &in_its_job) || !in_its_job) &&
      !AssignProcessToJobObject(job, process.hProcess)) {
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
