// `gaugehost snapshot`: reference frames of each module's gauge, recorded
// once and compared on every later run, as a gauge author's CI runs it.
//
// The settings are sheet's (contact_sheet.h). A module's frames lie in a
// folder of their own under the snapshot folder, DIR/STEM (DIR/STEM/gauge_N
// for gauge N of a module of several), with the manifest that lists them
// (snapshot_manifest.h). With no manifest there yet, or with `update`,
// the frames are recorded. Otherwise the manifest's own settings are drawn
// again and each frame compared with its reference (frame_diff.h); a frame
// that fails gets NAME.drawn.png and NAME.diff.png beside it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "contact_sheet.h"

// The largest channel difference --threshold takes.
constexpr int SnapshotMaxThreshold = 255;

struct SnapshotOptions {
  std::string dir;                // the snapshot folder, made when missing
  std::vector<SheetValues> given; // --var lists; empty: each variable across its range
  bool update = false;            // record even where frames are there
  uint64_t max_diff_pixels = 0;   // a frame fails when more pixels than this differ
  int threshold = 0;              // a pixel differs when a channel differs by more than this
  std::string junit;              // empty: no JUnit file
  uint32_t timeout_ms = 0;        // the limit for each worker child
};

// What came of a module, or of all of them: the worst counts.
enum class SnapshotOutcome {
  Passed,  // recorded, or every frame matched
  Differs, // a frame failed, or a file could not be used or written
  Crashed, // a module crashed, hung or ended its process
};

// `<=`-ordered: the outcome of two runs is the larger.
SnapshotOutcome Worse(SnapshotOutcome a, SnapshotOutcome b);

// The folder of a module's frames: DIR/STEM, or DIR/STEM/gauge_N for gauge
// N (from 1) of a module of `gauges` gauges.
std::string SnapshotFolder(const std::string &dir, const std::string &module, uint32_t gauge, uint32_t gauges);

// One gauge to record or check, and where its frames lie.
struct SnapshotTarget {
  std::string module;
  uint32_t gauge;     // its position in the module's gauge_table, from 1
  uint32_t gauges;    // how many the module lists
  std::string folder; // SnapshotFolder
};

// Records or checks every target. What it recorded, each failing frame and
// a summary per gauge go to standard output, one line each; a module that
// cannot be used, a damaged manifest and a warning (a variable's range
// found anew is not the one recorded) go to standard error as one
// "gaugehost: " line each.
SnapshotOutcome RunSnapshot(const std::vector<SnapshotTarget> &targets, const SnapshotOptions &options);
