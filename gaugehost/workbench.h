// What `gaugehost serve` serves: the modules named on its command line,
// each run by a worker child of its own, and the page that shows them.
//
// Each module has a version that changes when its file does (a watcher
// looks a few times a second); the next request after a change reads the
// new file in a fresh child. A module that crashes or hangs keeps its
// reason on its card until a later request for it succeeds; that request
// starts a fresh child.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "http_server.h"

constexpr size_t MaxRequestVariables = 64;
constexpr uint32_t MaxSweepRequestSteps = 4096;

class Workbench {
public:
  Workbench(const std::vector<std::string> &modules, uint32_t timeout_ms);
  ~Workbench();

  // Starts the thread that watches the modules' files.
  void Watch();
  // Answers one request of the page or of a script.
  HttpReply Handle(const std::string &path, const std::map<std::string, std::string> &query);
  size_t size() const;

private:
  struct Module;
  struct State;
  std::unique_ptr<State> state_;
};
