/*
 * Starts a program with one pipe as both its standard output and its standard error, reads that
 * pipe to its end, and only then waits for the process and takes its exit status.
 */
#include "child_process.h"

#include <windows.h>

#include <vector>

ChildResult RunChild(const std::string &command_line, uint32_t timeout_ms, int timeout_status) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end, write_end;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return result;
  // Both ends were created inheritable, and the child is to get only the one it writes to.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back(0);
  BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
  // The child has its own copy by now. While this one stayed open, the read loop below would never
  // see the pipe end, even after the child had exited.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return result;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got)
    result.output.append(buffer, got);
  CloseHandle(read_end);
  DWORD status = 0;
  if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, UINT(timeout_status));
    result.timed_out = true;
    status = DWORD(timeout_status);
  } else {
    GetExitCodeProcess(process.hProcess, &status);
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  result.status = int(status);
  return result;
}
