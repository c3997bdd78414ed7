// What `gaugehost serve` serves: the modules named on its command line,
// each run by a worker child of its own, and the page that shows them, a
// card for each gauge of each module. Every gauge of a module is served by
// that module's one worker, as the host keeps one copy of a module loaded.
// The list of gauges, their names and their element variables come from
// reading the files as data; a module's worker starts when a request first
// needs it and ends once unused for a while, and only so many are alive at
// once (worker_pool.h).
//
// Each module has a version that changes when its file does (a watcher
// looks a few times a second); its next request reads the new file in a
// fresh child. A gauge's ranges are found when a request for that gauge
// first needs them, and kept, with the checks' verdicts, for the build's
// contents (kept_findings.h). A gauge that crashes or hangs keeps its
// reason on its own card until a later request of that gauge succeeds; that
// request starts a fresh child.
//
// A module's calls into its worker run one at a time, in order, on a thread
// of the module's own, with a few more waiting at most; beyond that a
// request is answered 503 at once, and a request whose client has gone
// before its turn is dropped unrun. Its sweeps wait in a line of their own,
// which that thread takes by turns with the other calls, so that a script's
// sweeps hold up the page's pictures by one sweep at most. Its checks run
// the same way, on a thread apart.
// So one module that hangs delays no other module, and /api/gauges, which
// answers from what is kept of each module, waits on no worker.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "http_server.h"

struct WorkbenchOptions {
  uint32_t timeout_ms; // each worker request's limit
  size_t workers;      // workers alive at most
  uint32_t idle_ms;    // a worker unused this long ends
};

class Workbench {
public:
  Workbench(const std::vector<std::string> &modules, const WorkbenchOptions &options);
  ~Workbench();

  // Starts the thread that watches the modules' files and ends idle workers.
  void Watch();
  // Answers one request of the page or of a script; on the network thread,
  // waiting on nothing.
  void Handle(HttpCall call, HttpRespond respond);
  // How many gauges it serves, over all its modules.
  size_t size() const;

private:
  struct Module;
  struct State;
  std::unique_ptr<State> state_;
};
