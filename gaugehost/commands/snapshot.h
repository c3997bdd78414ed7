// `gaugehost snapshot`: reference frames of each module's gauge, recorded
// once and compared on every later run, as a gauge author's CI runs it.
//
// The settings are sheet's (contact_sheet.h). A module's frames lie in a
// folder of their own under the snapshot folder, DIR/STEM, with the
// manifest that lists them (snapshot_manifest.h), which knows each gauge by
// position and name. Only `update` records; without it missing references
// fail, and the manifest's own settings are drawn again and each frame
// compared with its reference (frame_diff.h); a frame that fails gets
// NAME.drawn.png and NAME.diff.png beside it.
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
  bool update = false;            // record (the recorded settings where no --var is given)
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

// The folder of a module's references: DIR/STEM, STEM the module's among
// those given together (DistinctStems), so that modules of one file name
// in different folders each have their own.
std::string SnapshotFolder(const std::string &dir, const std::string &stem);
// Beside a module's folder while --update runs: where the new references
// are recorded, and where the old ones wait while the two are swapped.
std::string RecordingFolder(const std::string &folder);
std::string ReplacedFolder(const std::string &folder);

// One module to record or check, and where its references lie.
struct SnapshotModule {
  std::string path;
  std::string stem;                     // DistinctStems's
  std::string folder;                   // SnapshotFolder
  std::vector<std::string> gauge_names; // by position, from 1, as its file lists them
  uint32_t selected;                    // the gauge --gauge names, 0 for every one
};

// Records or checks every module. What it recorded, each failing frame and
// a summary per gauge go to standard output, one line each; a module that
// cannot be used, a damaged manifest, gauges that are not the recorded
// ones and a warning (a variable's range found anew is not the one
// recorded) go to standard error as one "gaugehost: " line each. Without
// `update` nothing is written but the drawn and diff pictures of failing
// frames; with it every module is recorded into its RecordingFolder, and
// only when all are whole is each swapped into place.
SnapshotOutcome RunSnapshot(const std::vector<SnapshotModule> &modules, const SnapshotOptions &options);
