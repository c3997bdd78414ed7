/*
 * Builds the report as a Boost property tree and writes it out as XML in one go. WriteJunitFile
 * makes a node per suite, CaseNode one per case, and Counts adds up the outcomes for the suite and
 * then the whole. Names, messages and other free text pass through ShownText on their way into the
 * tree.
 */
#include "junit_report.h"

#include <sstream>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "file_path.h"
#include "module_text.h"

namespace {

using boost::property_tree::ptree;

constexpr int XmlIndent = 2;

// Boost writes the children of "<xmlattr>" as attributes of their parent. put replaces a value
// already there, so setting a name twice leaves one attribute. The node returned is the
// attribute's, not the element's.
ptree &Attribute(ptree &node, const char *name, const std::string &value) {
  return node.put("<xmlattr>." + std::string(name), value);
}

// How many of each outcome a run of cases holds.
struct Counts {
  size_t tests = 0, failures = 0, errors = 0, skipped = 0;
  void Add(const Counts &other) {
    tests += other.tests, failures += other.failures, errors += other.errors, skipped += other.skipped;
  }
};

// Passed cases show only in `tests`: one passed, one failed and one skipped give tests 3, failures
// 1, errors 0, skipped 1.
Counts CountOf(const std::vector<JunitCase> &cases) {
  Counts c;
  for (const JunitCase &t : cases) {
    ++c.tests;
    c.failures += t.outcome == JunitCase::Failed;
    c.errors += t.outcome == JunitCase::Errored;
    c.skipped += t.outcome == JunitCase::Skipped;
  }
  return c;
}

void SetCounts(ptree &node, const Counts &c) {
  Attribute(node, "tests", std::to_string(c.tests));
  Attribute(node, "failures", std::to_string(c.failures));
  Attribute(node, "errors", std::to_string(c.errors));
  Attribute(node, "skipped", std::to_string(c.skipped));
}

void AddProperties(ptree &node, const std::vector<std::pair<std::string, std::string>> &properties) {
  if (properties.empty()) return;
  // add appends a new child even where one of that name exists, which repeated elements such as
  // `property` need; put would overwrite the first.
  ptree &list = node.add("properties", "");
  for (const auto &[name, value] : properties) {
    ptree &property = list.add("property", "");
    Attribute(property, "name", ShownText(name));
    Attribute(property, "value", ShownText(value));
  }
}

// A passed case gets no outcome element, so its message is not written. Failed and Errored carry
// the message as attribute and text, Skipped as attribute alone.
ptree CaseNode(const JunitCase &t) {
  ptree test;
  Attribute(test, "name", ShownText(t.name));
  Attribute(test, "classname", ShownText(t.classname));
  const std::string message = ShownText(t.message);
  if (t.outcome == JunitCase::Failed) {
    ptree &failure = test.add("failure", message);
    Attribute(failure, "message", message);
    Attribute(failure, "type", "fail");
  } else if (t.outcome == JunitCase::Errored) {
    ptree &error = test.add("error", message);
    Attribute(error, "message", message);
    Attribute(error, "type", "error");
  } else if (t.outcome == JunitCase::Skipped) {
    Attribute(test.add("skipped", ""), "message", message);
  }
  AddProperties(test, t.properties);
  if (!t.system_out.empty()) test.add("system-out", ShownText(t.system_out));
  return test;
}

} // namespace

bool WriteJunitFile(const std::string &file, const std::string &name, const std::vector<JunitSuite> &suites,
                    std::string *error) {
  ptree document;
  ptree &root = document.add("testsuites", "");
  Attribute(root, "name", ShownText(name));
  Counts all;
  for (const JunitSuite &s : suites) {
    ptree &suite = root.add("testsuite", "");
    Attribute(suite, "name", ShownText(s.name));
    Counts counts = CountOf(s.cases);
    SetCounts(suite, counts);
    AddProperties(suite, s.properties);
    for (const JunitCase &t : s.cases)
      suite.add_child("testcase", CaseNode(t));
    all.Add(counts);
  }
  // The totals are known only after the suites, but they join the root's existing "<xmlattr>" node
  // and so still land on its opening tag.
  SetCounts(root, all);
  std::ostringstream xml;
  boost::property_tree::write_xml(xml, document,
                                  boost::property_tree::xml_writer_make_settings<std::string>(' ', XmlIndent));
  if (!WriteWholeFile(file, xml.str())) return *error = "cannot write " + file, false;
  return true;
}
