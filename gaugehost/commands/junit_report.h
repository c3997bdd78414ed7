// JUnit XML as CI systems read it, written in one place for every command
// that reports test cases (validate's checks, snapshot's frames).
#pragma once

#include <string>
#include <utility>
#include <vector>

// One test case and what became of it.
struct JunitCase {
  enum Outcome {
    Passed,
    Failed,  // a `failure` element: what was tested is wrong
    Errored, // an `error` element: the test itself could not be run
    Skipped, // a `skipped` element: not run, for the reason given
  };
  std::string name;
  std::string classname;
  Outcome outcome = Passed;
  std::string message; // Failed, Errored, Skipped: one line, the element's message and text
  std::vector<std::pair<std::string, std::string>> properties; // name, value; in order
  std::string system_out;                                      // empty: no system-out element
};

// A test suite: its cases and properties (a `properties` element when any).
struct JunitSuite {
  std::string name;
  std::vector<std::pair<std::string, std::string>> properties;
  std::vector<JunitCase> cases;
};

// Writes a `testsuites` document named `name`, with `tests`, `failures`,
// `errors` and `skipped` counted on every suite and on the whole. Text is
// written as UTF-8, any byte that is not well-formed as U+FFFD and control
// characters, which XML cannot carry, as "\u001b" (ShownText). False with
// a one-line reason when the file cannot be written.
bool WriteJunitFile(const std::string &file, const std::string &name, const std::vector<JunitSuite> &suites,
                    std::string *error);
