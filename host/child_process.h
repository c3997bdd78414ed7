// Runs a program as a child process and collects what it prints.
#pragma once

#include <stdint.h>

#include <string>

struct ChildResult {
  int status = -1;        // the exit status; -1 when the program could not start
  bool timed_out = false; // ended by the host after the time allowed
  std::string output;     // standard output and standard error together
};

// Runs `command_line` (program and arguments, quoted as Windows expects),
// waiting at most `timeout_ms`; a child still running then is ended with
// status `timeout_status`.
ChildResult RunChild(const std::string &command_line, uint32_t timeout_ms, int timeout_status);

constexpr uint32_t NoTimeout = 0xFFFFFFFFu; // INFINITE
