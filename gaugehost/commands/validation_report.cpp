#include "validation_report.h"

#include "junit_report.h"
#include "module_text.h"

namespace {

// A check's verdict as a JUnit case: for a FAIL a failure with its reason
// when it is the module's, an error when gaugehost itself could not run the
// check, skipped when an earlier check made it impossible; for a WARN the
// reason in a `warning` property and a system-out line.
JunitCase TestCase(const std::string &stem, const CheckVerdict &v) {
  JunitCase test{.name = CheckLabel(v),
                 .classname = stem,
                 .outcome = JunitCase::Passed,
                 .message = {},
                 .properties = {},
                 .system_out = {}};
  if (v.level == CheckLevel::Fail) {
    test.outcome = v.cause == CheckVerdict::HostFailed ? JunitCase::Errored
                   : v.cause == CheckVerdict::NotRun   ? JunitCase::Skipped
                                                       : JunitCase::Failed;
    test.message = v.reason;
  } else if (v.level == CheckLevel::Warn) {
    test.properties = {{"warning", v.reason}};
    test.system_out = "warning: " + v.reason;
  }
  return test;
}

} // namespace

std::string CheckLabel(const CheckVerdict &v) {
  if (!v.several || !v.gauge) return v.check;
  return v.check + " (gauge " + std::to_string(v.gauge) + " \"" + v.name + "\")";
}

size_t CountLevel(const std::vector<CheckVerdict> &verdicts, CheckLevel level) {
  size_t n = 0;
  for (const CheckVerdict &v : verdicts)
    n += v.level == level;
  return n;
}

void FailWarnings(std::vector<CheckVerdict> *verdicts) {
  for (CheckVerdict &v : *verdicts)
    if (v.level == CheckLevel::Warn) v.level = CheckLevel::Fail;
}

nlohmann::ordered_json VerdictsJson(const ModuleVerdicts &module) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const CheckVerdict &v : module.verdicts)
    checks.push_back({{"name", v.check},
                      {"gauge", v.gauge ? nlohmann::ordered_json(v.gauge) : nlohmann::ordered_json()},
                      {"level", LevelName(v.level)},
                      {"passed", v.passed()},
                      {"reason", ValidUtf8(v.reason)}});
  return {{"module", ValidUtf8(module.stem)}, {"checks", checks}};
}

bool WriteJunit(const std::string &file, const std::vector<ModuleVerdicts> &modules, std::string *error) {
  std::vector<JunitSuite> suites;
  for (const ModuleVerdicts &m : modules) {
    const std::string &stem = m.stem;
    JunitSuite suite{.name = stem, .properties = {{"path", m.path}}, .cases = {}};
    for (const CheckVerdict &v : m.verdicts)
      suite.cases.push_back(TestCase(stem, v));
    suites.push_back(std::move(suite));
  }
  return WriteJunitFile(file, "gaugehost validate", suites, error);
}
