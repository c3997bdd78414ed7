// The reference frames `gaugehost snapshot` records for a gauge: which
// settings it draws, under which file names, and the manifest (JSON) that
// lists them beside the pictures. Windows-free.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "contact_sheet.h"

// The manifest's own file name in a gauge's folder.
constexpr const char *SnapshotManifestName = "snapshot.json";
// What tells the manifest is ours, and the layout it has.
constexpr const char *SnapshotFormatKey = "gaugehost_snapshot";
constexpr int SnapshotFormatVersion = 1;
// Beside a reference NAME.png, what a failing check writes.
constexpr const char *DrawnSuffix = ".drawn.png", *DiffSuffix = ".diff.png";

// One reference frame.
struct SnapshotFrame {
  std::string file;                  // the PNG's name in the gauge's folder, no folder in it
  std::string setting;               // "73=152.4 2=0": every variable the gauge reads, as a person reads it
  std::map<uint32_t, double> values; // the host variables it is drawn at (any other reads 0)
};

// A variable's range as the search found it when the frames were recorded.
struct SnapshotRange {
  uint32_t id;
  double low, high;
  bool operator==(const SnapshotRange &) const = default;
};

struct SnapshotManifest {
  std::string module;                // the module file as it was given when recorded
  std::string gauge;                 // the gauge's name from its records
  std::vector<SnapshotRange> ranges; // by id
  std::vector<SnapshotFrame> frames; // in the order drawn
};

// The frames of sheet's rows, one after another, each named by its place
// and its setting ("03_73=30.48_2=0.png") with every variable of
// `variables` in its values (0 where the row leaves it out).
std::vector<SnapshotFrame> SnapshotFrames(const std::vector<ProbedVariable> &variables,
                                          const std::vector<std::vector<SheetFrame>> &rows);
// The ranges of the variables, as a manifest keeps them.
std::vector<SnapshotRange> SnapshotRanges(const std::vector<ProbedVariable> &variables);

// Whether two lists draw the same frames (the same values, bit for bit
// where not a number).
bool SameSettings(const std::vector<SnapshotFrame> &a, const std::vector<SnapshotFrame> &b);

// The manifest as JSON text; ParseManifest reads it back exactly. Values
// that are not finite are the strings "nan", "inf" and "-inf".
std::string ManifestText(const SnapshotManifest &manifest);
// False with a one-line reason when `text` is not such a manifest: not
// JSON, not ours, or a field missing or of the wrong kind, a frame file
// that is not a plain PNG name or is named twice, a variable id that is
// not one.
bool ParseManifest(const std::string &text, SnapshotManifest *out, std::string *error);
