#include "snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <set>

#include "decimal_text.h"
#include "frame_diff.h"
#include "gauge_tasks.h"
#include "junit_report.h"
#include "module_worker.h"
#include "snapshot_manifest.h"
#include "terminal_text.h"
#include "module_stems.h"
#include "module_text.h"
#include "whole_file.h"

namespace {

// Beside a module's folder while an update swaps it.
constexpr const char *RecordingSuffix = ".recording~", *ReplacedSuffix = ".replaced~";
// A folder's name for a part of a stem that is nothing but spaces and dots.
constexpr const char *EmptyPartName = "_";

// Every line is UTF-8 with no control character in it, as elsewhere.
void Line(FILE *stream, const std::string &text) { Print(stream, ShownText(text) + "\n"); }

void Warn(const std::string &message) { Line(stderr, "gaugehost: warning: " + message); }

// One module's run: where its references lie and the JUnit suites it adds.
struct ModuleRun {
  const SnapshotModule &module;
  const SnapshotOptions &options;
  std::string folder; // where its frames are written: its folder, or while recording its RecordingFolder
  std::unique_ptr<ModuleWorker> worker; // while the module runs
  JunitSuite suite;                     // what concerns the module as a whole
  std::vector<JunitSuite> gauges;
  std::vector<std::string> recorded; // the lines to print once the references are in place
};

// Who a line is about: the module, and the gauge of a module of several.
std::string Who(const ModuleRun &run, uint32_t position) {
  return run.module.gauge_names.size() > 1 ? run.module.path + " gauge " + std::to_string(position) : run.module.path;
}

JunitSuite &GaugeSuite(ModuleRun &run, uint32_t position) {
  const std::string gauge = run.module.gauge_names.size() > 1 ? " gauge " + std::to_string(position) : "";
  run.gauges.push_back({.name = run.module.stem + gauge,
                        .properties = {{"path", run.module.path}, {"folder", run.module.folder}},
                        .cases = {}});
  return run.gauges.back();
}

// What concerns the module as a whole: one line, and a JUnit case of the
// module's own suite.
void ModuleLine(ModuleRun &run, const char *name, JunitCase::Outcome outcome, const std::string &message) {
  Line(stderr, "gaugehost: " + message);
  run.suite.cases.push_back({.name = name,
                             .classname = run.suite.name,
                             .outcome = outcome,
                             .message = message,
                             .properties = {},
                             .system_out = {}});
}

// A module that cannot be used, or a file that cannot be: an error.
SnapshotOutcome Unusable(ModuleRun &run, const std::string &message, SnapshotOutcome outcome) {
  ModuleLine(run, "module", JunitCase::Errored, message);
  return outcome;
}

// References that are not there or not the module's gauges: a failure.
SnapshotOutcome NotAsRecorded(ModuleRun &run, const std::string &message) {
  ModuleLine(run, "references", JunitCase::Failed, message);
  return SnapshotOutcome::Differs;
}

// Only for a reply that is not Done. A fault counts as a crash, any other failure as a difference.
SnapshotOutcome ReplyOutcome(ModuleRun &run, const WorkerReply &reply) {
  return Unusable(run, reply.message,
                  reply.status == WorkerReply::Faulted ? SnapshotOutcome::Crashed : SnapshotOutcome::Differs);
}

// `file` must end in ".png": its last four characters are cut without a look, so "a.png" becomes
// "a" and the suffix.
std::string Without(const std::string &file, const char *suffix) {
  return file.substr(0, file.size() - std::string(".png").size()) + suffix;
}
std::string DrawnPath(const ModuleRun &run, const SnapshotFrame &f) {
  return JoinPath(run.folder, Without(f.file, DrawnSuffix));
}
std::string DiffPath(const ModuleRun &run, const SnapshotFrame &f) {
  return JoinPath(run.folder, Without(f.file, DiffSuffix));
}

// Removes the pictures an earlier failing check left beside a frame.
bool RemoveCheckPictures(const ModuleRun &run, const SnapshotFrame &f, std::string *error) {
  return RemoveFileIfThere(DrawnPath(run, f), error) && RemoveFileIfThere(DiffPath(run, f), error);
}

bool WritePicture(const RgbImage &image, const std::string &path, std::string *error) {
  std::string png;
  // Encoded in full before the path is touched, so a picture that cannot be encoded leaves an
  // existing file alone.
  if (!EncodePng(image, &png)) return *error = "cannot encode " + path, false;
  return WriteFileThenRename(path, png, error);
}

JunitCase FrameCase(const JunitSuite &suite, const SnapshotFrame &f) {
  return {.name = f.file,
          .classname = suite.name,
          .outcome = JunitCase::Passed,
          .message = {},
          .properties = {{"setting", f.setting}},
          .system_out = {}};
}

std::string RangeText(const SnapshotRange &r) {
  return ShortestNumberText(r.low) + " to " + ShortestNumberText(r.high);
}

// The lines that warn of a manifest whose settings would not be chosen now.
void WarnOfNewSettings(const ModuleRun &run, const std::string &who, const GaugeSummary &summary,
                       const SnapshotGauge &manifest) {
  const auto &variables = summary.variables;
  const std::vector<SnapshotRange> now = SnapshotRanges(variables);
  for (const SnapshotRange &r : now) {
    const SnapshotRange *recorded = nullptr;
    for (const SnapshotRange &m : manifest.ranges)
      if (m.id == r.id) recorded = &m;
    const std::string id = std::to_string(r.id), now_range = RangeText(r);
    std::string line;
    if (!recorded)
      line = "variable " + id + " is read now, not when the frames were recorded (" + now_range + ")";
    else if (!(*recorded == r))
      line = "the range of variable " + id + " is now " + now_range + ", recorded " + RangeText(*recorded);
    else
      continue;
    Warn(who + ": " + line + "; the recorded settings are drawn (--update records anew)");
  }
  for (const SnapshotRange &m : manifest.ranges)
    if (std::none_of(now.begin(), now.end(), [&](const SnapshotRange &r) { return r.id == m.id; }))
      Warn(who + ": variable " + std::to_string(m.id) + " was read when the frames were recorded, not now");
  if (!run.options.given.empty() &&
      !SameSettings(SnapshotFrames(manifest.position, variables, SheetRows(variables, run.options.given)),
                    manifest.frames))
    Warn(who + ": the --var settings are not the recorded ones; the recorded ones are drawn "
               "(--update records the given ones)");
}

// A frame's reference, or why it cannot be compared.
bool ReadReference(const std::string &path, const RgbImage &drawn, RgbImage *out, std::string *why) {
  // There are three results. False means there is no usable reference, with the reason in `why`;
  // true with `why` still empty means the sizes match; true with a reason means the sizes differ,
  // yet the picture can still be compared. `why` must be empty on entry for this to hold.
  std::string bytes;
  if (!FileExists(path)) return *why = "no reference picture " + path, false;
  if (!ReadWholeFile(path, &bytes, why)) return false;
  if (!DecodePng(bytes, out)) return *why = path + " is not a PNG", false;
  if (out->width != drawn.width || out->height != drawn.height)
    *why = path + " is " + std::to_string(out->width) + " x " + std::to_string(out->height) + " pixels, drawn " +
           std::to_string(drawn.width) + " x " + std::to_string(drawn.height);
  return true;
}

// Compares one frame; a failing one gets its drawn and diff pictures and a line.
bool CheckFrame(ModuleRun &run, const SnapshotFrame &f, const RgbImage &drawn, JunitCase *test, std::string *error) {
  RgbImage reference;
  std::string why;
  const bool readable = ReadReference(JoinPath(run.folder, f.file), drawn, &reference, &why);
  const FrameDifference d = readable ? CompareFrames(reference, drawn, run.options.threshold) : FrameDifference{};
  if (readable && why.empty() && d.pixels <= run.options.max_diff_pixels) return RemoveCheckPictures(run, f, error);
  if (!WritePicture(drawn, DrawnPath(run, f), error)) return false;
  std::string message = why;
  if (readable) {
    if (!WritePicture(DiffPicture(reference, drawn, run.options.threshold), DiffPath(run, f), error)) return false;
    char counts[160];
    if (d.pixels)
      std::snprintf(counts, sizeof counts,
                    "%" PRIu64 " pixels differ within x %d to %d, y %d to %d, largest channel difference %d", d.pixels,
                    d.left, d.right, d.top, d.bottom, d.largest_channel);
    else
      std::snprintf(counts, sizeof counts, "no pixel differs by more than %d", run.options.threshold);
    message = (why.empty() ? "" : why + "; ") + counts + "; diff picture " + DiffPath(run, f);
  } else {
    message += "; drawn picture " + DrawnPath(run, f);
  }
  Line(stdout, "FAIL " + JoinPath(run.folder, f.file) + ": " + f.setting + ": " + message);
  test->outcome = JunitCase::Failed, test->message = f.setting + ": " + message;
  return true;
}

// Draws the recorded settings of one gauge again and compares each frame.
SnapshotOutcome CheckGauge(ModuleRun &run, uint32_t position, const SnapshotGauge &recorded) {
  JunitSuite &suite = GaugeSuite(run, position);
  GaugeSummary summary;
  WorkerReply reply = DescribeInWorker(*run.worker, run.module.path, position, {}, &summary);
  if (reply.status != WorkerReply::Done) return ReplyOutcome(run, reply);
  WarnOfNewSettings(run, Who(run, position), summary, recorded);
  size_t failed = 0;
  for (size_t i = 0; i < recorded.frames.size(); ++i) {
    const SnapshotFrame &f = recorded.frames[i];
    RgbImage drawn;
    reply = RenderInWorker(*run.worker, run.module.path, position, f.values, &drawn);
    if (reply.status != WorkerReply::Done) {
      for (size_t k = i + 1; k < recorded.frames.size(); ++k) {
        suite.cases.push_back(FrameCase(suite, recorded.frames[k]));
        suite.cases.back().outcome = JunitCase::Skipped;
        suite.cases.back().message = "not drawn: the module failed on an earlier frame";
      }
      return ReplyOutcome(run, reply);
    }
    JunitCase test = FrameCase(suite, f);
    std::string error;
    if (!CheckFrame(run, f, drawn, &test, &error)) return Unusable(run, error, SnapshotOutcome::Differs);
    failed += test.outcome == JunitCase::Failed;
    suite.cases.push_back(test);
  }
  const std::string who = Who(run, position);
  if (failed)
    Line(stdout, Format("%s: %zu of %zu frames differ", who.c_str(), failed, recorded.frames.size()));
  else
    Line(stdout, Format("%s: %zu frames match", who.c_str(), recorded.frames.size()));
  return failed ? SnapshotOutcome::Differs : SnapshotOutcome::Passed;
}

// Reads the module's manifest: false with the line and outcome when there
// is none or it cannot be used.
bool ReadManifest(ModuleRun &run, SnapshotManifest *out, std::string *error) {
  const std::string path = JoinPath(run.module.folder, SnapshotManifestName);
  std::string text;
  if (!FileExists(path)) return *error = "", false;
  if (ReadWholeFile(path, &text, error) && ParseManifest(text, out, error)) return true;
  *error = path + ": " + *error;
  return false;
}

SnapshotOutcome CheckModule(ModuleRun &run) {
  SnapshotManifest recorded;
  std::string error;
  if (!ReadManifest(run, &recorded, &error)) {
    if (!error.empty()) return Unusable(run, error + " (--update records the frames anew)", SnapshotOutcome::Differs);
    return NotAsRecorded(run, run.module.path + ": no references in " + run.module.folder + " (--update records them)");
  }
  const GaugeMatch match = MatchGauges(run.module.gauge_names, recorded);
  SnapshotOutcome outcome = SnapshotOutcome::Passed;
  if (!match.differences.empty())
    outcome = NotAsRecorded(run, run.module.path + ": its gauges are not the recorded ones: " + match.differences +
                                     " (--update records them as they are)");
  for (uint32_t position = 1; position <= match.recorded.size(); ++position) {
    if (run.module.selected && position != run.module.selected) continue;
    if (!match.recorded[position - 1]) continue;
    outcome = Worse(outcome, CheckGauge(run, position, *match.recorded[position - 1]));
    if (outcome == SnapshotOutcome::Crashed) break;
  }
  return outcome;
}

// Records one gauge into the recording folder: the given settings, else
// those recorded for it, else sheet's.
SnapshotOutcome RecordGauge(ModuleRun &run, uint32_t position, const SnapshotGauge *earlier, SnapshotGauge *out) {
  JunitSuite &suite = GaugeSuite(run, position);
  GaugeSummary summary;
  WorkerReply reply = DescribeInWorker(*run.worker, run.module.path, position, {}, &summary);
  if (reply.status != WorkerReply::Done) return ReplyOutcome(run, reply);
  const auto &variables = summary.variables;
  *out = {position, run.module.gauge_names[position - 1], SnapshotRanges(variables),
          !run.options.given.empty() || !earlier
              ? SnapshotFrames(position, variables, SheetRows(variables, run.options.given))
              : SnapshotFramesAgain(position, earlier->frames)};
  std::string error;
  for (const SnapshotFrame &f : out->frames) {
    RgbImage image;
    reply = RenderInWorker(*run.worker, run.module.path, position, f.values, &image);
    if (reply.status != WorkerReply::Done) return ReplyOutcome(run, reply);
    if (!WritePicture(image, JoinPath(run.folder, f.file), &error))
      return Unusable(run, error, SnapshotOutcome::Differs);
    suite.cases.push_back(FrameCase(suite, f));
    suite.cases.back().system_out = "recorded";
  }
  run.recorded.push_back(Format("%s: recorded %zu frames in %s", Who(run, position).c_str(), out->frames.size(),
                                run.module.folder.c_str()));
  return SnapshotOutcome::Passed;
}

// Copies the references of a gauge that --gauge leaves as they are.
bool CarryGauge(ModuleRun &run, const SnapshotGauge &earlier, std::string *error) {
  for (const SnapshotFrame &f : earlier.frames) {
    std::string bytes;
    if (!ReadWholeFile(JoinPath(run.module.folder, f.file), &bytes, error) ||
        !WriteFileThenRename(JoinPath(run.folder, f.file), bytes, error))
      return false;
  }
  return true;
}

// Records every gauge (or the one selected, the others' references carried
// over) and the manifest into the module's recording folder.
SnapshotOutcome RecordModule(ModuleRun &run) {
  SnapshotManifest earlier, manifest{run.module.path, {}};
  std::string error;
  if (!ReadManifest(run, &earlier, &error)) earlier = {};
  run.folder = RecordingFolder(run.module.folder);
  if (!MakeFolders(run.folder, &error)) return Unusable(run, error, SnapshotOutcome::Differs);
  const GaugeMatch match = MatchGauges(run.module.gauge_names, earlier);
  for (uint32_t position = 1; position <= match.recorded.size(); ++position) {
    const SnapshotGauge *recorded = match.recorded[position - 1];
    if (run.module.selected && position != run.module.selected) {
      if (recorded && recorded->position == position) {
        if (!CarryGauge(run, *recorded, &error)) return Unusable(run, error, SnapshotOutcome::Differs);
        manifest.gauges.push_back(*recorded);
      }
      continue;
    }
    manifest.gauges.emplace_back();
    SnapshotOutcome outcome = RecordGauge(run, position, recorded, &manifest.gauges.back());
    if (outcome != SnapshotOutcome::Passed) return outcome;
  }
  if (!WriteFileThenRename(JoinPath(run.folder, SnapshotManifestName), ManifestText(manifest), &error))
    return Unusable(run, error, SnapshotOutcome::Differs);
  return SnapshotOutcome::Passed;
}

// Moves every folder in `from` into `to`: the folders of other modules
// whose stems lead with this one's.
bool CarryFolders(const std::string &from, const std::string &to, std::string *error) {
  for (const std::string &name : FoldersIn(from))
    if (!RenamePath(JoinPath(from, name), JoinPath(to, name), error)) return false;
  return true;
}

// Puts the recorded folder in the place of the module's folder.
bool SwapIn(const std::string &folder, std::string *error) {
  const std::string recording = RecordingFolder(folder), replaced = ReplacedFolder(folder);
  const bool earlier = FolderExists(folder);
  if (earlier && !RenamePath(folder, replaced, error)) return false;
  if (!RenamePath(recording, folder, error)) {
    std::string ignored;
    if (earlier) RenamePath(replaced, folder, &ignored);
    return false;
  }
  return !earlier || (CarryFolders(replaced, folder, error) && RemoveFolderOfFiles(replaced, error));
}

// What an update that was cut short left beside a module's folder: the
// references it was replacing go back if the new ones never took their
// place, and a recording never swapped in goes.
bool Recover(const std::string &folder, std::string *error) {
  const std::string recording = RecordingFolder(folder), replaced = ReplacedFolder(folder);
  if (FolderExists(replaced)) {
    if (!FolderExists(folder)) {
      if (!RenamePath(replaced, folder, error)) return false;
    } else if (!CarryFolders(replaced, folder, error) || !RemoveFolderOfFiles(replaced, error)) {
      return false;
    }
  }
  return !FolderExists(recording) || RemoveFolderOfFiles(recording, error);
}

} // namespace

// Compares by enumerator value, so SnapshotOutcome has to be declared from best to worst.
SnapshotOutcome Worse(SnapshotOutcome a, SnapshotOutcome b) { return a < b ? b : a; }

std::string SnapshotFolder(const std::string &dir, const std::string &stem) {
  // Each part as the file system keeps it: without trailing spaces and
  // dots, and never empty (nor "." or ".."), so that the folder lies in DIR.
  std::string folder = dir;
  size_t start = 0;
  for (size_t end = 0; end != std::string::npos; start = end + 1) {
    end = stem.find_first_of("/\\", start);
    std::string part = stem.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!part.empty() && (part.back() == ' ' || part.back() == '.'))
      part.pop_back();
    folder = JoinPath(folder, part.empty() ? EmptyPartName : part);
  }
  return folder;
}
std::string RecordingFolder(const std::string &folder) { return folder + RecordingSuffix; }
std::string ReplacedFolder(const std::string &folder) { return folder + ReplacedSuffix; }

SnapshotOutcome RunSnapshot(const std::vector<SnapshotModule> &modules, const SnapshotOptions &options) {
  SnapshotOutcome outcome = SnapshotOutcome::Passed;
  std::vector<ModuleRun> runs;
  runs.reserve(modules.size());
  for (const SnapshotModule &m : modules) {
    runs.push_back({m,
                    options,
                    m.folder,
                    std::make_unique<ModuleWorker>(m.path, options.timeout_ms),
                    {.name = m.stem, .properties = {{"path", m.path}, {"folder", m.folder}}, .cases = {}},
                    {},
                    {}});
    ModuleRun &run = runs.back();
    std::string error;
    SnapshotOutcome made =
        Recover(m.folder, &error) ? SnapshotOutcome::Passed : Unusable(run, error, SnapshotOutcome::Differs);
    if (made == SnapshotOutcome::Passed) made = options.update ? RecordModule(run) : CheckModule(run);
    run.worker.reset();
    outcome = Worse(outcome, made);
  }
  // An update is all or nothing: every module's new references take their
  // place only once all of them are whole.
  for (ModuleRun &run : runs) {
    if (!options.update) break;
    std::string error;
    if (outcome != SnapshotOutcome::Passed) {
      const std::string recording = RecordingFolder(run.module.folder);
      if (FolderExists(recording) && !RemoveFolderOfFiles(recording, &error)) Line(stderr, "gaugehost: " + error);
      continue;
    }
    if (!SwapIn(run.module.folder, &error)) {
      outcome = Worse(outcome, Unusable(run, error, SnapshotOutcome::Differs));
      continue;
    }
    for (const std::string &line : run.recorded)
      Line(stdout, line);
  }
  if (options.update && outcome != SnapshotOutcome::Passed && runs.size() > 1)
    Line(stderr, "gaugehost: no references were changed: an update records every module or none");
  std::vector<JunitSuite> suites;
  for (ModuleRun &run : runs) {
    if (!run.suite.cases.empty()) suites.push_back(std::move(run.suite));
    for (JunitSuite &suite : run.gauges)
      if (!suite.cases.empty()) suites.push_back(std::move(suite));
  }
  std::string error;
  if (!options.junit.empty() && !WriteJunitFile(options.junit, "gaugehost snapshot", suites, &error)) {
    Line(stderr, "gaugehost: " + error);
    outcome = Worse(outcome, SnapshotOutcome::Differs);
  }
  return outcome;
}
