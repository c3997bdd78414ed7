// The validator's conformance checks. Each applies to any module of this
// format, runs on its own (gaugehost runs each that runs module code in a
// child process, so that a module that crashes fails the check instead of
// the validator; one that runs none reads the file as data), and says in
// one line why it failed or warned.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The module code a check runs, so that once one piece of it has hung the
// validator does not wait on it again.
enum ModuleCode : uint32_t {
  RunsNoCode = 0,
  RunsLibraryEntry = 1u << 0,
  RunsInitRoutine = 1u << 1,
  RunsInstall = 1u << 2,
  RunsRoutines = 1u << 3,
  RunsCallbacks = 1u << 4,
  RunsTeardown = 1u << 5,
};

// Which of those an activity (activity.h) names; RunsNoCode for the host's own.
uint32_t ModuleCodeOf(const std::string &activity);

// A check's verdict. A warning is for what the host accepts but is likely a
// mistake (an overlay the host draws opaque); `validate --strict` fails it.
enum class CheckLevel : uint32_t { Pass, Warn, Fail };
// "pass", "warn", "fail": as the JSON and the page give a level.
const char *LevelName(CheckLevel level);

struct ConformanceCheck {
  const char *name;        // as `gaugehost validate --list` prints it
  const char *description; // one line
  // Pass, or the reason for a warning or a failure. `gauge` is the gauge's
  // place in gauge_table (from 0); a check of the module ignores it.
  CheckLevel (*run)(const std::string &path, size_t gauge, std::string *reason);
  uint32_t runs;  // ModuleCode bits
  bool per_gauge; // runs once for each gauge; else once for the module
};

const std::vector<ConformanceCheck> &ConformanceChecks();
const ConformanceCheck *FindCheck(const std::string &name);
