// The validator's verdicts as a CI or a script reads them: the JSON that
// `validate --format json` prints and /api/validate answers, and the JUnit
// XML that `validate --junit FILE` writes.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "gauge_tasks.h"
#include "module_stems.h"

// One module's verdicts, every check in the order of ConformanceChecks().
struct ModuleVerdicts {
  std::string path;
  std::string stem; // how the report names it: its DistinctStems among the modules named with it
  std::vector<CheckVerdict> verdicts;
};

// How a verdict's check is named to a person: its name, and in a module of
// several gauges, for a check of a gauge, that gauge's position and name:
// `record-tree (gauge 2 "Needle")`.
std::string CheckLabel(const CheckVerdict &verdict);

// How many of the verdicts are at `level`.
size_t CountLevel(const std::vector<CheckVerdict> &verdicts, CheckLevel level);

// Under --strict a warning fails, with the same reason.
void FailWarnings(std::vector<CheckVerdict> *verdicts);

// {"module": STEM, "checks": [{"name", "gauge", "level", "passed", "reason"}, ...]};
// `gauge` is the position of the gauge a check is of, null for a check of
// the module; `passed` is false for a failure alone.
nlohmann::ordered_json VerdictsJson(const ModuleVerdicts &module);

// Reasons and paths in both are UTF-8 as they were (text a module holds is
// decoded as it is read), any byte that is not well-formed made U+FFFD; the
// XML writes control characters as "\u001b", which it cannot carry.
//
// A JUnit file (junit_report.h): a testsuite per module (named by its
// stem, its path in a `path` property), a testcase per check, named by
// CheckLabel; a failure carries its reason in a `failure` element, unless
// gaugehost itself could not run the check (an `error`) or an earlier
// check made it impossible (`skipped`, with the reason); a warning is a
// `warning` property and a "warning: ..." line of `system-out`. False with
// a one-line reason when the file cannot be written.
bool WriteJunit(const std::string &file, const std::vector<ModuleVerdicts> &modules, std::string *error);
