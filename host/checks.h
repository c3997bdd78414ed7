// The validator's conformance checks. Each applies to any module of this
// format, runs on its own (gaugehost runs each in a child process, so that
// a module that crashes fails the check instead of the validator), and says
// in one line why it failed.
#pragma once

#include <string>
#include <vector>

struct ConformanceCheck {
  const char *name;        // as `gaugehost validate --list` prints it
  const char *description; // one line
  bool (*run)(const std::string &path, std::string *reason);
};

const std::vector<ConformanceCheck> &ConformanceChecks();
const ConformanceCheck *FindCheck(const std::string &name);
