// Opens a gauge module the way every gaugehost command does, checking each
// step before the next relies on it: the file, its PE headers, the load,
// the exports, the record tree, install, the callbacks and the bitmaps.
// Each step fails with a one-line reason.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "module_resources.h"
#include "gauge_module.h"
#include "gauge_session.h"
#include "pe_file.h"
#include "record_tree.h"
#include "variable_id.h"
#include "service_host.h"

struct OpenedGauge {
  std::string path;
  std::vector<uint8_t> file;
  PeFile pe;
  std::unique_ptr<GaugeModule> module;
  std::unique_ptr<ImageMap> map;
  GaugeTree tree; // of the gauge opened, one of gauge_table
};

// Each step includes the ones before it: reads and checks the file and its
// headers; loads it and binds its exports; reads the record tree of the
// gauge at `index` (from 0) of its gauge_table.
bool OpenGaugeFile(const std::string &path, OpenedGauge *out, std::string *error);
bool LoadGauge(const std::string &path, OpenedGauge *out, std::string *error);
bool OpenGauge(const std::string &path, OpenedGauge *out, std::string *error, size_t index = 0);
// Reads the tree of another gauge of the loaded module into `gauge.tree`.
bool ReadTreeOf(OpenedGauge &gauge, size_t index, std::string *error);

// What a message names the opened gauge by: its module's path, and in a
// module of several gauges its position too ("X.gau: gauge 2").
std::string GaugePlace(const OpenedGauge &gauge);
// " of gauge 2" in a module of several gauges, for an activity; else empty.
std::string OfGauge(const GaugeTree &tree);

// The gauge installed on a services table of its own.
struct RunningGauge {
  ServiceHost host;
  std::unique_ptr<GaugeSession> session;
  HostVarSlot *level_slot = nullptr;     // what GaugeInstall bound
  const MouseRect *mouse_list = nullptr; // what GaugeInstall registered
  std::vector<const MouseRect *> mouse_entries;
};

// Runs GaugeInstall with `host_value` and reads back what it handed over.
bool InstallGauge(OpenedGauge &gauge, RunningGauge *run, std::string *error, uint32_t host_value = 0);
// Runs GaugeTeardown; fails on an unbalanced stack or a host error.
bool TeardownGauge(RunningGauge *run, std::string *error);

// Calls every element's callbacks, each element's own slot filled from the
// host's variables first. With `nan_is_error`, a callback that returns not
// a number is a fault of the module. Each element's callbacks are named as
// the activity before they run, unless `name_each_element` is false: then
// the caller has named them all at once (a search that runs them thousands
// of times, where a change of activity a call would cost more than the calls).
bool RunCallbacks(OpenedGauge &gauge, RunningGauge &run, std::vector<ElementDrive> *out, bool nan_is_error,
                  std::string *error, bool name_each_element = true);

// Loads the bitmap every element names, in tree order.
bool LoadElementBitmaps(const OpenedGauge &gauge, std::vector<Bitmap> *out, std::string *error);

// A host variable given on a command line as ID=VALUE: ID as ParseVarId
// reads it, VALUE as ParseNumber does.
bool ParseVar(const std::string &text, uint32_t *id, double *value);
