// The tasks gaugehost hands to a worker child (module_worker.h): each one
// runs a module's code there, and its result comes back as data.
//
// Parent side: one call per task, over a ModuleWorker. Each returns the
// worker's reply; on Done the decoded result is in the out-parameter.
// Child side: RunGaugeTask, the WorkerTask that gaugehost's `worker`
// command serves. A worker that serves many requests keeps the module it
// has read loaded between them, one copy for all its gauges, as the host
// does, and reads it afresh when its file changes.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "image.h"
#include "info.h"
#include "module_worker.h"
#include "variable_probe.h"

// Every task names its gauge by its position in the module's gauge_table,
// from 1.

// Renders the gauge at the given host variables (any other reads 0).
WorkerReply RenderInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                           const std::map<uint32_t, double> &vars, RgbImage *out);
// The same frame as the PNG EncodePng makes of it, encoded in the worker.
WorkerReply RenderPngInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                              const std::map<uint32_t, double> &vars, std::string *png);
// Gathers what `gaugehost info` prints: of gauge `gauge`, or of every gauge when it is 0.
WorkerReply InfoInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge, ModuleInfo *out);
// Conformance checks, one after another in the worker, each given its own
// timeout: for each, its reply is Done when it passes (with a warning's
// reason as the payload, if it warns), Failed with its reason. A check of
// the module ignores `gauge`. `reusable` is true when it passed and left the
// worker as it found it (worker_state.h): the next check may run there, and
// only then does it. The replies of the checks that ran, in order: the
// last is the last check's or the first not reusable.
struct CheckReply {
  WorkerReply reply;
  bool reusable = false;
};
std::vector<CheckReply> ChecksInWorker(ModuleWorker &worker, const std::vector<std::string> &checks,
                                       const std::string &module, uint32_t gauge);

// Every conformance check on `module`, so that one check's fault cannot
// reach the next: those that run no module code here, reading the file as
// data; each of the others with the module loaded afresh in a worker that
// no earlier check has left changed and no other gauge's check has run in
// (its gauge's, the first gauge's for a check of the module, while every
// check there passed and left it as it found it, else a fresh one). The
// checks of the module once, and
// each check of a gauge once for every gauge its gauge_table lists (read as
// data; a table that cannot be read has them run on its first gauge), or
// for gauge `only` alone when it is not 0. In ConformanceChecks() order, a
// gauge's checks in gauge_table order. Once module code has hung, the
// checks that would run it again are not run: they fail saying so (the
// library entry for every gauge, a gauge's own code for that gauge).
struct CheckVerdict {
  // Who a failure is down to.
  enum Cause {
    Module,     // the check ran: the module passed, warned or failed it
    HostFailed, // gaugehost itself could not run the check (the worker's HostFailed)
    NotRun,     // not run, since module code it needs hung in an earlier check
  };
  std::string check;
  CheckLevel level;
  std::string reason;   // when it warns or fails; without the module's path
  uint32_t gauge = 0;   // the gauge's position for a check of a gauge, 0 for the module's
  std::string name;     // that gauge's name, as the table gives it
  bool several = false; // the module lists several gauges
  Cause cause = Module;
  bool passed() const { return level != CheckLevel::Fail; }
};
std::vector<CheckVerdict> ValidateInWorkers(const std::string &module, uint32_t timeout_ms, uint32_t only = 0);

// A host variable the gauge's records name (0 never is one), the span over
// which it changes the drawing for some setting of the others, and where it
// lets others change it (variable_probe.h); the search starts from `vars`.
using GaugeVariable = ProbedVariable;
struct GaugeSummary {
  std::string name;
  std::vector<GaugeVariable> variables; // by id
};
WorkerReply DescribeInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                             const std::map<uint32_t, double> &vars, GaugeSummary *out);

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
WorkerReply SweepInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge, uint32_t var, double from,
                          double to, uint32_t steps, const std::map<uint32_t, double> &vars, Sweep *out);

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
