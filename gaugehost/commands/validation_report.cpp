#include "validation_report.h"

#include <fstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

namespace {

using boost::property_tree::ptree;

// A reason as text every reader takes: reasons quote what a module holds
// (names, paths), which may be any bytes; XML 1.0 and JSON take neither
// control characters nor broken UTF-8, so whatever is not printable ASCII
// becomes '?'.
std::string Printable(const std::string &text) {
  constexpr unsigned char FirstPrintable = 0x20, LastPrintable = 0x7E;
  std::string out = text;
  for (char &c : out)
    if (static_cast<unsigned char>(c) < FirstPrintable || static_cast<unsigned char>(c) > LastPrintable) c = '?';
  return out;
}

ptree &Attribute(ptree &node, const char *name, const std::string &value) {
  return node.put("<xmlattr>." + std::string(name), value);
}

void SetCounts(ptree &node, size_t tests, size_t failures) {
  Attribute(node, "tests", std::to_string(tests));
  Attribute(node, "failures", std::to_string(failures));
  Attribute(node, "errors", "0");
  Attribute(node, "skipped", "0");
}

ptree TestCase(const std::string &stem, const CheckVerdict &v) {
  ptree test;
  Attribute(test, "name", v.check);
  Attribute(test, "classname", stem);
  const std::string reason = Printable(v.reason);
  if (v.level == CheckLevel::Fail) {
    ptree &failure = test.add("failure", reason);
    Attribute(failure, "message", reason);
    Attribute(failure, "type", "fail");
  } else if (v.level == CheckLevel::Warn) {
    ptree &property = test.add("properties.property", "");
    Attribute(property, "name", "warning");
    Attribute(property, "value", reason);
    test.add("system-out", "warning: " + reason);
  }
  return test;
}

} // namespace

std::string ModuleStem(const std::string &path) {
  size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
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
    checks.push_back(
        {{"name", v.check}, {"level", LevelName(v.level)}, {"passed", v.passed()}, {"reason", Printable(v.reason)}});
  return {{"module", ModuleStem(module.path)}, {"checks", checks}};
}

bool WriteJunit(const std::string &file, const std::vector<ModuleVerdicts> &modules, std::string *error) {
  ptree document;
  ptree &suites = document.add("testsuites", "");
  Attribute(suites, "name", "gaugehost validate");
  size_t tests = 0, failures = 0;
  for (const ModuleVerdicts &m : modules) {
    const std::string stem = ModuleStem(m.path);
    ptree &suite = suites.add("testsuite", "");
    Attribute(suite, "name", stem);
    size_t failed = CountLevel(m.verdicts, CheckLevel::Fail);
    SetCounts(suite, m.verdicts.size(), failed);
    ptree &properties = suite.add("properties", "");
    ptree &path = properties.add("property", "");
    Attribute(path, "name", "path");
    Attribute(path, "value", Printable(m.path));
    for (const CheckVerdict &v : m.verdicts)
      suite.add_child("testcase", TestCase(stem, v));
    tests += m.verdicts.size(), failures += failed;
  }
  SetCounts(suites, tests, failures);
  std::ofstream out(file, std::ios::binary);
  if (out)
    boost::property_tree::write_xml(out, document, boost::property_tree::xml_writer_make_settings<std::string>(' ', 2));
  out.close();
  if (!out) return *error = "cannot write " + file, false;
  return true;
}
