/*
 * Keeps reference pictures of gauges and checks later drawings against them. RunSnapshot takes the
 * targets in turn, and RunModule has a worker describe the module, then either records frames and
 * a manifest or draws the manifest's settings again and compares. The description comes first
 * because both paths need the variables it finds. A ModuleRun carries the worker, summary and
 * JUnit suite through these steps; the worst outcome is returned, and the suites go into one
 * report at the end.
 */
#include "snapshot.h"

#include <cinttypes>
#include <cstdio>
#include <set>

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

constexpr const char *GaugeFolderPrefix = "gauge_";

// One module's run: where its frames lie and the JUnit suite it adds.
struct ModuleRun {
  // This and `options` are references, so the target and the options must outlive the run.
  const std::string &module;
  uint32_t gauge;
  std::string who; // the module, and which gauge of a module of several, as lines name it
  const SnapshotOptions &options;
  std::string folder, manifest_path;
  ModuleWorker worker;
  // Empty until RunModule has the module described; Record and WarnOfNewSettings read its
  // variables.
  GaugeSummary summary;
  JunitSuite suite;
};

// Every line is UTF-8 with no control character in it, as elsewhere.
void Line(FILE *stream, const std::string &text) { Print(stream, ShownText(text) + "\n"); }

void Warn(const std::string &message) { Line(stderr, "gaugehost: warning: " + message); }

// A module that cannot be used, or a file that cannot be: one line, and a
// JUnit error for the module as a whole.
SnapshotOutcome Unusable(ModuleRun &run, const std::string &message, SnapshotOutcome outcome) {
  Line(stderr, "gaugehost: " + message);
  // Joins the cases already in the suite, so frames finished before the failure stay in the
  // report.
  run.suite.cases.push_back({.name = "module",
                             .classname = run.suite.name,
                             .outcome = JunitCase::Errored,
                             .message = message,
                             .properties = {},
                             .system_out = {}});
  return outcome;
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

// Starts out as Passed; callers change the outcome and message where the frame fared otherwise.
JunitCase FrameCase(const ModuleRun &run, const SnapshotFrame &f) {
  return {.name = f.file,
          .classname = run.suite.name,
          .outcome = JunitCase::Passed,
          .message = {},
          .properties = {{"setting", f.setting}},
          .system_out = {}};
}

// Records the frames, each renamed into place whole, then the manifest;
// the frames of an earlier manifest that the new one does not list go.
SnapshotOutcome Record(ModuleRun &run, const SnapshotManifest *earlier) {
  const auto &variables = run.summary.variables;
  SnapshotManifest manifest{run.module, run.summary.name, SnapshotRanges(variables),
                            SnapshotFrames(variables, SheetRows(variables, run.options.given))};
  std::string error;
  if (!MakeFolders(run.folder, &error)) return Unusable(run, error, SnapshotOutcome::Differs);
  std::set<std::string> files;
  for (const SnapshotFrame &f : manifest.frames) {
    RgbImage image;
    WorkerReply reply = RenderInWorker(run.worker, run.module, run.gauge, f.values, &image);
    // Returning here leaves the earlier manifest in place, though frames drawn so far may already
    // have replaced their files.
    if (reply.status != WorkerReply::Done) return ReplyOutcome(run, reply);
    // The drawn and diff pictures belong to a comparison with the old reference, so they go once
    // the new one is in place.
    if (!WritePicture(image, JoinPath(run.folder, f.file), &error) || !RemoveCheckPictures(run, f, &error))
      return Unusable(run, error, SnapshotOutcome::Differs);
    files.insert(f.file);
    run.suite.cases.push_back(FrameCase(run, f));
    run.suite.cases.back().system_out = "recorded";
  }
  // Written after the frames, so a new manifest never lists a picture that was not yet written.
  if (!WriteFileThenRename(run.manifest_path, ManifestText(manifest), &error))
    return Unusable(run, error, SnapshotOutcome::Differs);
  // Runs last, when the manifest on disk no longer names these files. If the earlier one listed
  // a.png and b.png and the new one b.png and c.png, only a.png and its check pictures go. Without
  // an earlier manifest the loop has nothing to remove.
  for (const SnapshotFrame &f : earlier ? earlier->frames : std::vector<SnapshotFrame>{})
    if (!files.count(f.file) &&
        (!RemoveFileIfThere(JoinPath(run.folder, f.file), &error) || !RemoveCheckPictures(run, f, &error)))
      return Unusable(run, error, SnapshotOutcome::Differs);
  Line(stdout, Format("%s: recorded %zu frames in %s", run.who.c_str(), manifest.frames.size(), run.folder.c_str()));
  return SnapshotOutcome::Passed;
}

// The lines that warn of a manifest whose settings would not be chosen now.
void WarnOfNewSettings(const ModuleRun &run, const SnapshotManifest &manifest) {
  // Only warns: the outcome and the settings drawn stay as they are. The first loop finds
  // variables that are new or whose range changed, the second those no longer read.
  const auto &variables = run.summary.variables;
  const std::vector<SnapshotRange> now = SnapshotRanges(variables);
  for (const SnapshotRange &r : now) {
    const SnapshotRange *recorded = nullptr;
    for (const SnapshotRange &m : manifest.ranges)
      if (m.id == r.id) recorded = &m;
    char line[256];
    if (!recorded)
      std::snprintf(line, sizeof line, "variable %u is read now, not when the frames were recorded (%.17g to %.17g)",
                    r.id, r.low, r.high);
    else if (!(*recorded == r))
      std::snprintf(line, sizeof line, "the range of variable %u is now %.17g to %.17g, recorded %.17g to %.17g", r.id,
                    r.low, r.high, recorded->low, recorded->high);
    else
      continue;
    Warn(run.who + ": " + line + "; the recorded settings are drawn (--update records anew)");
  }
  for (const SnapshotRange &m : manifest.ranges)
    if (std::none_of(now.begin(), now.end(), [&](const SnapshotRange &r) { return r.id == m.id; }))
      Warn(run.who + ": variable " + std::to_string(m.id) + " was read when the frames were recorded, not now");
  // Without --var there is no request to compare, so settings chosen by default give no warning
  // here.
  if (!run.options.given.empty() &&
      !SameSettings(SnapshotFrames(variables, SheetRows(variables, run.options.given)), manifest.frames))
    Warn(run.who + ": the --var settings are not the recorded ones; the recorded ones are drawn "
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
  // False means that a picture could not be written or removed, not that the frame differs; a
  // difference is told through `test`.
  RgbImage reference;
  std::string why;
  const bool readable = ReadReference(JoinPath(run.folder, f.file), drawn, &reference, &why);
  const FrameDifference d = readable ? CompareFrames(reference, drawn, run.options.threshold) : FrameDifference{};
  // The limit is inclusive: with max_diff_pixels 5, five differing pixels pass and six fail. A
  // size mismatch fails whatever the limit, because `why` is then filled. Passing also clears away
  // the pictures of an earlier failure.
  if (readable && why.empty() && d.pixels <= run.options.max_diff_pixels) return RemoveCheckPictures(run, f, error);
  if (!WritePicture(drawn, DrawnPath(run, f), error)) return false;
  std::string message = why;
  // A diff picture needs a decoded reference, so without one only the drawn picture is written and
  // named.
  if (readable) {
    if (!WritePicture(DiffPicture(reference, drawn, run.options.threshold), DiffPath(run, f), error)) return false;
    char counts[128];
    std::snprintf(counts, sizeof counts, "%" PRIu64 " pixels differ, largest channel difference %d", d.pixels,
                  d.largest_channel);
    message = (why.empty() ? "" : why + "; ") + counts + "; diff picture " + DiffPath(run, f);
  } else {
    message += "; drawn picture " + DrawnPath(run, f);
  }
  Line(stdout, "FAIL " + JoinPath(run.folder, f.file) + ": " + f.setting + ": " + message);
  test->outcome = JunitCase::Failed, test->message = f.setting + ": " + message;
  return true;
}

// Draws the manifest's settings again and compares each frame.
SnapshotOutcome Check(ModuleRun &run, const SnapshotManifest &manifest) {
  WarnOfNewSettings(run, manifest);
  size_t failed = 0;
  for (size_t i = 0; i < manifest.frames.size(); ++i) {
    const SnapshotFrame &f = manifest.frames[i];
    RgbImage drawn;
    WorkerReply reply = RenderInWorker(run.worker, run.module, run.gauge, f.values, &drawn);
    if (reply.status != WorkerReply::Done) {
      // The remaining frames are reported as skipped rather than left out. If the third of five
      // frames fails to draw, the suite holds two compared frames, two skipped ones and the
      // "module" error, which stands for the third.
      for (size_t k = i + 1; k < manifest.frames.size(); ++k) {
        run.suite.cases.push_back(FrameCase(run, manifest.frames[k]));
        run.suite.cases.back().outcome = JunitCase::Skipped;
        run.suite.cases.back().message = "not drawn: the module failed on an earlier frame";
      }
      return ReplyOutcome(run, reply);
    }
    JunitCase test = FrameCase(run, f);
    std::string error;
    // A file error ends the whole check, while a differing frame is only counted and the next one
    // drawn.
    if (!CheckFrame(run, f, drawn, &test, &error)) return Unusable(run, error, SnapshotOutcome::Differs);
    failed += test.outcome == JunitCase::Failed;
    run.suite.cases.push_back(test);
  }
  if (failed)
    Line(stdout, Format("%s: %zu of %zu frames differ", run.who.c_str(), failed, manifest.frames.size()));
  else
    Line(stdout, Format("%s: %zu frames match", run.who.c_str(), manifest.frames.size()));
  return failed ? SnapshotOutcome::Differs : SnapshotOutcome::Passed;
}

SnapshotOutcome RunModule(ModuleRun &run) {
  WorkerReply reply = DescribeInWorker(run.worker, run.module, run.gauge, {}, &run.summary);
  if (reply.status != WorkerReply::Done) return ReplyOutcome(run, reply);
  SnapshotManifest earlier;
  const bool recorded = FileExists(run.manifest_path);
  std::string text, error;
  // `error` is emptied once the manifest has parsed, so no leftover text goes along with a
  // readable one.
  const bool readable = recorded && ReadWholeFile(run.manifest_path, &text, &error) &&
                        ParseManifest(text, &earlier, &error) && (error.clear(), true);
  // A damaged manifest is not quietly replaced: without --update this is an error, and the files
  // stay as they are.
  if (recorded && !readable && !run.options.update)
    return Unusable(run, run.manifest_path + ": " + error + " (--update records the frames anew)",
                    SnapshotOutcome::Differs);
  // A first run records even without --update. When an update meets an unreadable manifest, Record
  // gets null and removes no old frames, since their names are unknown.
  if (!recorded || run.options.update) return Record(run, readable ? &earlier : nullptr);
  return Check(run, earlier);
}

} // namespace

// Compares by enumerator value, so SnapshotOutcome has to be declared from best to worst.
SnapshotOutcome Worse(SnapshotOutcome a, SnapshotOutcome b) { return a < b ? b : a; }

// For "old/Height.gau", gauge 2 of 3, this is gauge_2 inside Height inside `dir`; for a module of
// one gauge it is Height itself.
std::string SnapshotFolder(const std::string &dir, const std::string &module, uint32_t gauge, uint32_t gauges) {
  const std::string folder = JoinPath(dir, ModuleStem(module));
  return gauges > 1 ? JoinPath(folder, GaugeFolderPrefix + std::to_string(gauge)) : folder;
}

SnapshotOutcome RunSnapshot(const std::vector<SnapshotTarget> &targets, const SnapshotOptions &options) {
  SnapshotOutcome outcome = SnapshotOutcome::Passed;
  std::vector<JunitSuite> suites;
  for (const SnapshotTarget &t : targets) {
    const std::string stem = ModuleStem(t.module);
    const std::string gauge = t.gauges > 1 ? " gauge " + std::to_string(t.gauge) : "";
    // The first eight values are matched to ModuleRun's fields by position, so a change in field
    // order has to be made here too.
    ModuleRun run{t.module,
                  t.gauge,
                  t.module + gauge,
                  options,
                  t.folder,
                  JoinPath(t.folder, SnapshotManifestName),
                  ModuleWorker(t.module, options.timeout_ms),
                  {},
                  {.name = stem + gauge, .properties = {{"path", t.module}, {"folder", t.folder}}, .cases = {}}};
    // A failing module does not stop the others. The suite is moved out only after this call,
    // which fills it.
    outcome = Worse(outcome, RunModule(run));
    suites.push_back(std::move(run.suite));
  }
  std::string error;
  // An empty path means no report. Failing to write it turns a pass into Differs but does not
  // soften a worse outcome.
  if (!options.junit.empty() && !WriteJunitFile(options.junit, "gaugehost snapshot", suites, &error)) {
    Line(stderr, "gaugehost: " + error);
    outcome = Worse(outcome, SnapshotOutcome::Differs);
  }
  return outcome;
}
