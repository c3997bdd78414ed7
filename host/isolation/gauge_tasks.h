// The tasks gaugehost hands to a worker child (module_worker.h): each one
// runs a module's code there, and its result comes back as data.
//
// Parent side: one call per task, over a ModuleWorker. Each returns the
// worker's reply; on Done the decoded result is in the out-parameter.
// Child side: RunGaugeTask, the WorkerTask that gaugehost's `worker`
// command serves. A worker that serves many requests keeps each module it
// has read loaded between them, and reads it afresh when its file changes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "image.h"
#include "info.h"
#include "module_worker.h"
#include "variable_probe.h"

// Renders the module at the given host variables (any other reads 0).
WorkerReply RenderInWorker(ModuleWorker &worker, const std::string &module, const std::map<uint32_t, double> &vars,
                           RgbImage *out);
// The same frame as the PNG EncodePng makes of it, encoded in the worker.
WorkerReply RenderPngInWorker(ModuleWorker &worker, const std::string &module, const std::map<uint32_t, double> &vars,
                              std::string *png);
// Gathers what `gaugehost info` prints.
WorkerReply InfoInWorker(ModuleWorker &worker, const std::string &module, ModuleInfo *out);
// Runs one conformance check: Done when it passes (with a warning's reason
// as the payload, if it warns), Failed with its reason.
WorkerReply CheckInWorker(ModuleWorker &worker, const std::string &check, const std::string &module);

// Every conformance check on `module`, each in a fresh worker so that one
// check's fault cannot reach the next. Once module code has hung, the
// checks that would run it again are not run: they fail saying so.
struct CheckVerdict {
  std::string check;
  CheckLevel level;
  std::string reason; // when it warns or fails; without the module's path
  bool passed() const { return level != CheckLevel::Fail; }
};
std::vector<CheckVerdict> ValidateInWorkers(const std::string &module, uint32_t timeout_ms);

// A host variable the gauge's records name (0 never is one), the span over
// which it changes the drawing for some setting of the others, and where it
// lets others change it (variable_probe.h); the search starts from `vars`.
using GaugeVariable = ProbedVariable;
struct GaugeSummary {
  std::string name;
  std::vector<GaugeVariable> variables; // by id
};
WorkerReply DescribeInWorker(ModuleWorker &worker, const std::string &module, const std::map<uint32_t, double> &vars,
                             GaugeSummary *out);

// One element across a sweep: at each step, its drive values as the
// callbacks returned them and what the host shows for them (a moving
// image's shifts in pixels, a needle's angle in degrees).
struct SweptElement {
  uint32_t index, kind;        // in tree order; ElementKind*
  std::vector<double> drive_x; // moving image: x drive; needle: its drive
  std::vector<double> drive_y; // moving image: y drive
  std::vector<double> shown_x; // moving image: x shift; needle: its angle
  std::vector<double> shown_y; // moving image: y shift
};
struct Sweep {
  std::vector<double> values; // of the swept variable, one a step
  std::vector<SweptElement> elements;
};
WorkerReply SweepInWorker(ModuleWorker &worker, const std::string &module, uint32_t var, double from, double to,
                          uint32_t steps, const std::map<uint32_t, double> &vars, Sweep *out);

// What tells one build of a module's file from the next: its last write
// time, its size and which file it is (a new build renamed into place is
// another file). Two stamps differ when any part does; a path with no file
// has the stamp of all zeros.
struct FileStamp {
  uint64_t write_time = 0; // 100 ns units, as the file system gives it
  uint64_t size = 0;
  uint64_t file_index = 0; // the file's number on its volume
  uint32_t volume = 0;     // that volume's serial number
  bool operator==(const FileStamp &) const = default;
};
FileStamp StampOf(const std::string &path);

bool RunGaugeTask(const std::vector<std::string> &request, std::string *payload, std::string *error);
