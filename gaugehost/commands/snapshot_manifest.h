// The reference frames `gaugehost snapshot` records for a gauge: which
// settings it draws, under which file names, and the manifest (JSON) that
// lists them beside the pictures. Windows-free.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "contact_sheet.h"

// The manifest's own file name in a module's folder.
constexpr const char *SnapshotManifestName = "snapshot.json";
// What tells the manifest is ours, and the layout it has.
constexpr const char *SnapshotFormatKey = "gaugehost_snapshot";
constexpr int SnapshotFormatVersion = 2;
// Beside a reference NAME.png, what a failing check writes.
constexpr const char *DrawnSuffix = ".drawn.png", *DiffSuffix = ".diff.png";

// One reference frame.
struct SnapshotFrame {
  std::string file;                  // the PNG's name in the module's folder, no folder in it
  std::string setting;               // "2=0 73=152.4": every variable the gauge reads, as a person reads it
  std::map<uint32_t, double> values; // the host variables it is drawn at (any other reads 0)
};

// A variable's range as the search found it when the frames were recorded.
struct SnapshotRange {
  uint32_t id;
  double low, high;
  bool operator==(const SnapshotRange &) const = default;
};

// The references of one gauge, known by its position and its name.
struct SnapshotGauge {
  uint32_t position;                 // in the module's gauge_table, from 1
  std::string name;                  // from its records
  std::vector<SnapshotRange> ranges; // by id
  std::vector<SnapshotFrame> frames; // in the order drawn
};

struct SnapshotManifest {
  std::string module;                // the module file as it was given when recorded
  std::vector<SnapshotGauge> gauges; // by position
};

// The frames of sheet's rows for the gauge at `position`, one after
// another, each named by the gauge and its place alone ("g1-03.png"): the
// setting is the manifest's, so a name stays short for any number of
// variables. Every variable of `variables` is in each frame's values (0
// where the row leaves it out).
std::vector<SnapshotFrame> SnapshotFrames(uint32_t position, const std::vector<ProbedVariable> &variables,
                                          const std::vector<std::vector<SheetFrame>> &rows);
// The same settings as `recorded` (their values and setting texts), named
// for the gauge at `position`.
std::vector<SnapshotFrame> SnapshotFramesAgain(uint32_t position, const std::vector<SnapshotFrame> &recorded);
// The ranges of the variables, as a manifest keeps them.
std::vector<SnapshotRange> SnapshotRanges(const std::vector<ProbedVariable> &variables);

// Whether two lists draw the same frames (the same values, bit for bit
// where not a number).
bool SameSettings(const std::vector<SnapshotFrame> &a, const std::vector<SnapshotFrame> &b);

// How the gauges a module lists now stand to those recorded.
struct GaugeMatch {
  std::vector<const SnapshotGauge *> recorded; // for each gauge now, the references it is checked with, or null
  std::string differences;                     // empty when each gauge is recorded at its position by its name
};
// Each gauge now (`names`, by position from 1) is matched with the
// recorded gauge of its position and name, else of its name at another
// position (moved). `differences` names, on one line, every gauge moved,
// renamed, added or removed: `gauge 2 "Oil" added; gauge 1 "Fuel" was
// gauge 2; gauge 3 "Temp" was "Heat"; gauge 4 "Volts" removed`.
GaugeMatch MatchGauges(const std::vector<std::string> &names, const SnapshotManifest &manifest);

// The manifest as JSON text; ParseManifest reads it back exactly. Values
// that are not finite are the strings "nan", "inf" and "-inf".
std::string ManifestText(const SnapshotManifest &manifest);
// False with a one-line reason when `text` is not such a manifest: not
// JSON, not ours, or a field missing or of the wrong kind, a gauge's
// position given twice, a frame file that is not a plain PNG name of the
// folder or is named twice, a variable id or a value that is not one.
bool ParseManifest(const std::string &text, SnapshotManifest *out, std::string *error);
