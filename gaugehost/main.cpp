// gaugehost: see and check a gauge module as the simulator would, without
// the simulator.
//
//   gaugehost render MODULE.gau [--gauge SEL] [--var ID=VALUE ...] -o OUT.png
//   gaugehost animate MODULE.gau [--gauge SEL] (--sweep ID=FROM:TO:STEPS | --replay FLIGHT.csv [--from T] [--to T])
//                     [--var ID=VALUE ...] [--fps N] -o OUT.png
//   gaugehost sheet [MODULE.gau ...] [--gauge SEL] [--var ID=V1,V2,... ...] [-o OUT.png]
//   gaugehost snapshot MODULE.gau ... --dir DIR [--gauge SEL] [--var ID=V1,V2,... ...] [--update]
//                      [--max-diff-pixels N] [--threshold T] [--junit FILE]
//   gaugehost info MODULE.gau [--gauge SEL] [--json] [--bitmaps DIR]
//   gaugehost validate [--only-failed] [--strict] [--format text|json] [--junit FILE] [--jobs N] MODULE.gau ...
//   gaugehost validate --list
//   gaugehost serve [MODULE.gau ...] [--port N] [--workers N] [--idle SECONDS]
//   gaugehost new DIR [--gauges N] [--name TEXT]
//   gaugehost --help | COMMAND --help | --version
// Each takes --timeout SECONDS (default 10), the limit for each child.
// --gauge SEL picks one gauge of a module of several: its position in the
// module's gauge_table when SEL is all digits, else its exact name.
//
// A module's code never runs in this process: every command hands it to a
// worker child (module_worker.h), which loads the module with LoadLibrary,
// gives it a services table and runs its routines and callbacks through
// stack-checked calls. Any fault, including a module that crashes, hangs or
// ends its process, ends the command with a one-line message on stderr and
// a non-zero exit status.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "animation.h"
#include "apng.h"
#include "bitmap_export.h"
#include "checks.h"
#include "child_process.h"
#include "contact_sheet.h"
#include "decimal_text.h"
#include "file_path.h"
#include "http_server.h"
#include "workbench.h"
#include "worker_pool.h"
#include "gauge_loader.h"
#include "gauge_tasks.h"
#include "info.h"
#include "module_gauges.h"
#include "module_stems.h"
#include "module_text.h"
#include "module_worker.h"
#include "png_stream.h"
#include "ordered_jobs.h"
#include "snapshot.h"
#include "starter.h"
#include "sweep_step.h"
#include "terminal_text.h"
#include "validation_report.h"
#include "whole_file.h"
#include "variable_id.h"
#include "version_record.h"
#include "wide_text.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a module that cannot be used, or a failed check
constexpr int ExitUsage = 2;
constexpr int ExitCrashed = 3;       // the module crashed, hung or ended its process
constexpr int ExitInterrupted = 130; // as a shell gives a program ended by SIGINT
constexpr double MaxTimeoutSeconds = 24 * 3600;

constexpr uint32_t DefaultServePort = 8610, MaxPort = 65535;
// serve: workers alive at most, and how long one goes unused before it ends.
constexpr uint32_t MaxWorkers = 256;
constexpr double DefaultIdleSeconds = 60;

// The limit for each worker child, from --timeout.
uint32_t g_timeout_ms = DefaultWorkerTimeoutMs;

// gaugehost's own faults (a module's are its workers'): one line, exit 1.
LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
  std::fprintf(stderr, "gaugehost: gaugehost itself crashed (exception 0x%08lX at 0x%08lX)\n",
               info->ExceptionRecord->ExceptionCode,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)));
  std::fflush(stderr);
  ExitProcess(ExitFailed);
  return EXCEPTION_EXECUTE_HANDLER;
}

// An interrupt (Ctrl+C, or SIGINT under Wine) or the console closing: the
// process ends at once, but never while a worker is being started, which
// would leave that worker behind.
BOOL WINAPI OnInterrupt(DWORD) { EndOnceNoChildIsStarting(ExitInterrupted); }

// Every line gaugehost prints is UTF-8 with no control character in it.
int Error(const std::string &message) {
  Print(stderr, "gaugehost: " + ShownText(message) + "\n");
  return ExitFailed;
}

// The command given, once it is known to be one, for the help it points to.
std::string g_command;

// A wrong command line: one line naming what is wrong.
int UsageError(const std::string &message) {
  Print(stderr, Format("gaugehost: %s (see gaugehost %s--help)\n", ShownText(message).c_str(),
                       g_command.empty() ? "" : (g_command + " ").c_str()));
  return ExitUsage;
}

// A worker's reply that is not a result, as the command's message and exit.
int ReplyError(const WorkerReply &reply) {
  Error(reply.message);
  return reply.status == WorkerReply::Faulted ? ExitCrashed : ExitFailed;
}

// The gauge a command works on, read from the module's file as data: the one
// `selector` names, or without one the module's only gauge (1). A command
// that covers every gauge (`every`) gets 0 for a module of several without a
// selector; one that draws a single gauge is refused there. A selector that
// matches no gauge is refused; both refusals list every gauge (exit 2).
// A file whose gauges cannot be read as data goes to the worker as gauge 1,
// which says what is wrong with it, unless a selector needs them. `listed`,
// when given, receives the gauges chosen from: every one the module lists,
// or that gauge 1 alone.
int ChooseGauge(const std::string &module, const std::string &selector, bool every, uint32_t *position,
                std::vector<ListedGauge> *listed = nullptr) {
  std::vector<ListedGauge> own, &gauges = listed ? *listed : own;
  std::string error;
  if (!ListModuleGauges(module, &gauges, &error)) {
    if (!selector.empty()) return Error(error);
    gauges = {{.position = 1, .name = ""}};
    *position = 1;
    return ExitOk;
  }
  if (selector.empty()) {
    *position = gauges.size() == 1 ? 1 : 0;
    if (*position || every) return ExitOk;
    return UsageError(module + " holds " + std::to_string(gauges.size()) + " gauges: name one with --gauge (" +
                      GaugeChoices(gauges) + ")");
  }
  *position = SelectGauge(gauges, selector);
  if (*position) return ExitOk;
  return UsageError("--gauge: no gauge of " + module + " is \"" + selector + "\" (" + GaugeChoices(gauges) + ")");
}

int Render(const std::string &module, uint32_t gauge, const std::map<uint32_t, double> &vars,
           const std::string &output) {
  std::string png;
  ModuleWorker worker(module, g_timeout_ms);
  WorkerReply reply = RenderPngInWorker(worker, module, gauge, vars, &png);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  if (!WriteWholeFile(output, png)) return Error("cannot write " + output);
  return ExitOk;
}

// Reads a whole file, or as much past MaxFlightFileBytes as tells it is
// larger; false when it cannot be opened or read.
bool ReadFlightFile(const std::string &path, std::string *out) {
  FILE *f = OpenFile(path, "rb");
  if (!f) return false;
  char chunk[1 << 16];
  out->clear();
  for (size_t n; out->size() <= MaxFlightFileBytes && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    out->append(chunk, n);
  bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

// The host variables of every frame: a sweep (checked by the parser), or a
// flight at the frame rate.
int AnimationFrames(const std::string &sweep_text, const std::string &flight_path, uint32_t fps,
                    const FlightWindow &window, std::vector<std::map<uint32_t, double>> *frames) {
  SweepSpec sweep;
  if (ParseSweepSpec(sweep_text, &sweep)) {
    for (uint32_t k = 0; k < sweep.steps; ++k)
      frames->push_back({{sweep.id, SweepStep(sweep.from, sweep.to, sweep.steps, k)}});
    return ExitOk;
  }
  std::string text, error;
  Flight flight;
  std::vector<size_t> rows;
  if (!ReadFlightFile(flight_path, &text)) return Error("cannot read " + flight_path);
  if (!ParseFlight(text, &flight, &error) || !FlightFrameRows(flight, fps, window, &rows, &error))
    return Error(flight_path + ": " + error);
  for (size_t row : rows)
    frames->push_back(flight.At(row));
  return ExitOk;
}

// An animated PNG of the gauge, every frame drawn in the worker as render
// draws it: the swept or replayed variables over those given with --var.
int Animate(const std::string &module, uint32_t gauge, const std::string &sweep, const std::string &flight,
            const FlightWindow &window, const std::map<uint32_t, double> &vars, uint32_t fps,
            const std::string &output) {
  std::vector<std::map<uint32_t, double>> frames;
  if (int status = AnimationFrames(sweep, flight, fps, window, &frames)) return status;
  ApngEncoder encoder(fps);
  ModuleWorker worker(module, g_timeout_ms);
  for (const auto &frame : frames) {
    RgbImage image;
    WorkerReply reply = RenderInWorker(worker, module, gauge, FrameVariables(vars, frame), &image);
    if (reply.status != WorkerReply::Done) return ReplyError(reply);
    if (!encoder.Add(image)) return Error(module + ": the gauge changed size during the animation");
  }
  std::string bytes;
  if (!encoder.Finish(&bytes)) return Error("cannot compress the animation");
  if (!WriteWholeFile(output, bytes)) return Error("cannot write " + output);
  return ExitOk;
}

// The directory this program lives in, where `make` puts the modules.
std::string ProgramDir() {
  std::string p = ProgramPath();
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

// A row of a sheet as planned: which gauge, at which settings, each frame
// laid out before any but the gauge's first is drawn.
struct SheetPlanRow {
  size_t module;
  uint32_t gauge;
  std::vector<SheetFrame> frames;
  std::vector<SheetCell> cells;
};

// The rows of one gauge of a module; in a module of several, each frame's
// label starts with the gauge's name. The first frame is drawn for the
// gauge's size, which is every frame's.
int PlanSheetGauge(ModuleWorker &worker, const std::string &module, size_t index, const ListedGauge &gauge,
                   bool several, const std::vector<SheetValues> &given, std::vector<SheetPlanRow> *plan) {
  GaugeSummary summary;
  WorkerReply reply = DescribeInWorker(worker, module, gauge.position, {}, &summary);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  const std::vector<std::vector<SheetFrame>> rows = SheetRows(summary.variables, given);
  RgbImage first;
  reply = RenderInWorker(worker, module, gauge.position, rows.at(0).at(0).vars, &first);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  for (const std::vector<SheetFrame> &frames : rows) {
    plan->push_back({index, gauge.position, frames, {}});
    for (const SheetFrame &f : frames) {
      plan->back().cells.push_back({first.width, first.height, f.label});
      if (several) plan->back().cells.back().label.insert(plan->back().cells.back().label.begin(), summary.name);
    }
  }
  return ExitOk;
}

// Draws the planned rows a band at a time into the PNG, never the whole
// sheet at once: a module of hundreds of gauges is drawn in the memory of
// one row.
int DrawSheet(const std::vector<std::string> &modules, const std::vector<SheetPlanRow> &plan, const SheetLayout &layout,
              const std::string &output) {
  PartFile file(output);
  PngStream png(uint32_t(layout.width()), uint32_t(layout.height()));
  std::string bytes, error;
  std::unique_ptr<ModuleWorker> worker;
  if (!png.Begin(&bytes) || !file.Write(bytes)) return Error("cannot write " + output);
  for (size_t r = 0; r < plan.size(); ++r) {
    const SheetPlanRow &row = plan[r];
    if (!r || row.module != plan[r - 1].module) worker.reset(new ModuleWorker(modules[row.module], g_timeout_ms));
    std::vector<RgbImage> frames(row.frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      WorkerReply reply = RenderInWorker(*worker, modules[row.module], row.gauge, row.frames[i].vars, &frames[i]);
      if (reply.status != WorkerReply::Done) return ReplyError(reply);
      if (frames[i].width != row.cells[i].width || frames[i].height != row.cells[i].height)
        return Error(modules[row.module] + ": the gauge changed size between frames");
    }
    bytes.clear();
    if (!png.AddBand(layout.DrawBand(r, frames), &bytes) || !file.Write(bytes)) return Error("cannot write " + output);
  }
  bytes.clear();
  if (!png.Finish(&bytes) || !file.Write(bytes) || !file.Keep(&error))
    return Error(error.empty() ? "cannot write " + output : error);
  return ExitOk;
}

// Each module's gauges (or the one `selector` names) at rows of settings,
// labelled (contact_sheet.h), into one PNG; a sheet too large for a PNG a
// viewer opens is refused in one line before it is drawn.
int Sheet(std::vector<std::string> modules, const std::string &selector, const std::vector<std::string> &value_texts,
          const std::string &output) {
  if (modules.empty()) modules = {ProgramDir() + "\\Brennox_Height.gau", ProgramDir() + "\\Tessik_Incidence.gau"};
  std::vector<SheetValues> given;
  for (const std::string &text : value_texts) {
    given.emplace_back();
    ParseSheetValues(text, &given.back()); // the parser has checked it
  }
  std::vector<SheetPlanRow> plan;
  for (size_t m = 0; m < modules.size(); ++m) {
    uint32_t position;
    std::vector<ListedGauge> gauges;
    if (int status = ChooseGauge(modules[m], selector, true, &position, &gauges)) return status;
    const bool several = gauges.size() > 1;
    if (position) gauges = {gauges[position - 1]};
    ModuleWorker worker(modules[m], g_timeout_ms);
    for (const ListedGauge &gauge : gauges)
      if (int status = PlanSheetGauge(worker, modules[m], m, gauge, several, given, &plan)) return status;
  }
  std::vector<std::vector<SheetCell>> cells;
  for (const SheetPlanRow &row : plan)
    cells.push_back(row.cells);
  const SheetLayout layout(cells);
  const std::string size = std::to_string(layout.width()) + " x " + std::to_string(layout.height()) + " pixels";
  if (layout.width() > SheetMaxWidth)
    return Error("the sheet would be " + size + ", wider than " + std::to_string(SheetMaxWidth) +
                 ": give fewer values with --var");
  if (layout.height() > INT32_MAX)
    return Error("the sheet would be " + size + ", taller than a PNG holds: draw one gauge at a time with --gauge");
  return DrawSheet(modules, plan, layout, output);
}

// Reference frames recorded, or drawn again and compared (snapshot.h): each
// module's gauges, or the one `selector` names, in a folder per module
// named by the module's distinct stem.
int Snapshot(const std::vector<std::string> &modules, const std::string &selector,
             const std::vector<std::string> &value_texts, SnapshotOptions options) {
  std::vector<SnapshotModule> targets;
  const std::vector<std::string> stems = DistinctStems(modules);
  std::map<std::string, std::string> folders; // NameKey of a folder a module's run uses: that module
  for (size_t i = 0; i < modules.size(); ++i) {
    uint32_t position;
    std::vector<ListedGauge> gauges;
    if (int status = ChooseGauge(modules[i], selector, true, &position, &gauges)) return status;
    const std::string folder = SnapshotFolder(options.dir, stems[i]);
    targets.push_back({modules[i], stems[i], folder, {}, position});
    for (const ListedGauge &gauge : gauges)
      targets.back().gauge_names.push_back(gauge.name);
    for (const std::string &used : {folder, RecordingFolder(folder), ReplacedFolder(folder)}) {
      auto [at, added] = folders.emplace(NameKey(used), modules[i]);
      if (!added) return UsageError(at->second + " and " + modules[i] + " would share the folder " + used);
    }
  }
  for (const std::string &text : value_texts) {
    options.given.emplace_back();
    ParseSheetValues(text, &options.given.back()); // the parser has checked it
  }
  options.timeout_ms = g_timeout_ms;
  switch (RunSnapshot(targets, options)) {
  case SnapshotOutcome::Passed: return ExitOk;
  case SnapshotOutcome::Differs: return ExitFailed;
  case SnapshotOutcome::Crashed: return ExitCrashed;
  }
  return ExitFailed;
}

// The record tree; with a bitmaps folder, each bitmap written there first
// (read as data, so they are there even when the module's code fails).
int Info(const std::string &module, const std::string &selector, bool json, const std::string &bitmaps_dir) {
  uint32_t position;
  if (int status = ChooseGauge(module, selector, true, &position)) return status;
  std::vector<ExportedBitmap> bitmaps;
  std::string error;
  if (!bitmaps_dir.empty() && !ExportBitmaps(module, bitmaps_dir, &bitmaps, &error)) return Error(error);
  ModuleInfo info;
  ModuleWorker worker(module, g_timeout_ms);
  WorkerReply reply = InfoInWorker(worker, module, position, &info);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  ListBitmapFiles(bitmaps, &info);
  Print(stdout, json ? InfoAsJson(info) : InfoAsText(info));
  return ExitOk;
}

// How `validate` reports, from its options.
struct ValidateOptions {
  bool only_failed = false, strict = false;
  std::string format = "text", junit;
  uint32_t jobs = ProcessorCount(); // modules checked side by side
};

// A module's lines, written at once.
void PrintVerdicts(const ModuleVerdicts &m, bool only_failed) {
  std::string text;
  for (const CheckVerdict &v : m.verdicts) {
    if (v.level == CheckLevel::Pass && only_failed) continue;
    const char *label = v.level == CheckLevel::Pass ? "PASS" : v.level == CheckLevel::Warn ? "WARN" : "FAIL";
    text += Format("%s %-14s %s%s%s\n", label, ShownText(CheckLabel(v)).c_str(), ShownText(m.path).c_str(),
                   v.reason.empty() ? "" : ": ", ShownText(v.reason).c_str());
  }
  text += Format("%s: %zu of %zu checks failed, %zu warned\n", ShownText(m.path).c_str(),
                 CountLevel(m.verdicts, CheckLevel::Fail), m.verdicts.size(), CountLevel(m.verdicts, CheckLevel::Warn));
  Print(stdout, text);
}

int Validate(const std::vector<std::string> &paths, const ValidateOptions &options) {
  std::vector<ModuleVerdicts> modules(paths.size());
  bool failed = false;
  nlohmann::ordered_json json = nlohmann::ordered_json::array();
  const std::vector<std::string> stems = DistinctStems(paths);
  auto check = [&](size_t i) {
    ModuleVerdicts &m = modules[i];
    m = {paths[i], stems[i], ValidateInWorkers(paths[i], g_timeout_ms)};
    if (options.strict) FailWarnings(&m.verdicts);
  };
  auto report = [&](size_t i) {
    for (const CheckVerdict &v : modules[i].verdicts)
      failed |= !v.passed();
    if (options.format == "json")
      json.push_back(VerdictsJson(modules[i]));
    else
      PrintVerdicts(modules[i], options.only_failed);
  };
  RunOrderedJobs(paths.size(), options.jobs, check, report);
  if (options.format == "json") Print(stdout, json.dump(2) + "\n");
  std::fflush(stdout);
  std::string error;
  if (!options.junit.empty() && !WriteJunit(options.junit, modules, &error)) return Error(error);
  return failed ? ExitFailed : ExitOk;
}

// The live workbench: the page and its HTTP interface, until interrupted.
// `workers`: alive at most (0: the machine's default); `idle_seconds`: a
// worker unused this long ends.
int Serve(std::vector<std::string> modules, uint32_t port, uint32_t workers, double idle_seconds) {
  if (modules.empty()) modules = {ProgramDir() + "\\Brennox_Height.gau", ProgramDir() + "\\Tessik_Incidence.gau"};
  Workbench bench(modules, {.timeout_ms = g_timeout_ms,
                            .workers = workers ? workers : DefaultWorkerBound(),
                            .idle_ms = uint32_t(std::ceil(idle_seconds * 1000))});
  HttpServer server([&](HttpCall call, HttpRespond respond) { bench.Handle(std::move(call), std::move(respond)); });
  std::string error;
  if (!server.Listen(uint16_t(port), &error)) return Error(error);
  bench.Watch();
  std::printf("gaugehost: serving %zu gauges at http://127.0.0.1:%u/\n", bench.size(), unsigned(server.port()));
  std::fflush(stdout);
  server.Run();
  return ExitOk;
}

} // namespace

namespace {

// "gaugehost 1.0.0": the product name and version of this program's own
// version resource.
std::string VersionLine() {
  VersionRecord v;
  std::string error;
  if (!ReadVersionRecord(ProgramPath(), &v, &error)) return "gaugehost: " + error;
  return v.strings["ProductName"] + " " + v.strings["ProductVersion"];
}

// What the command line says, gathered by the parser.
struct CommandLine {
  double timeout_seconds = DefaultWorkerTimeoutMs / 1000.0;
  std::string module, output, sheet_output = "contact_sheet.png";
  std::string gauge; // --gauge SEL
  std::string sweep, flight, bitmaps_dir;
  FlightWindow window;
  uint32_t fps = DefaultAnimationFps;
  std::vector<std::string> modules, var_texts, sheet_value_texts;
  std::map<uint32_t, double> vars;
  bool json = false, list = false;
  ValidateOptions validate;
  SnapshotOptions snapshot;
  uint32_t port = DefaultServePort;
  uint32_t workers = 0; // serve: 0 is the machine's default
  double idle_seconds = DefaultIdleSeconds;
  uint32_t parent_handle = 0;  // worker: the value of its inherited handle to gaugehost
  uint32_t activity_block = 0; // worker: the value of its inherited handle to the memory it names module code in
  StarterOptions starter;
};

// Numbers on the command line are read as in requests and flight files
// (ParseNumber), whole numbers as variable ids are (ParseVarId): CLI11's own
// conversions would take hexadecimal, octal and spaces.
CLI::Validator NumberIn(double low, double high, const std::string &what) {
  return CLI::Validator(
      [=](std::string &text) {
        double v;
        return ParseNumber(text, &v) && v >= low && v <= high ? std::string()
                                                              : "takes " + what + ", not \"" + text + "\"";
      },
      "");
}

CLI::Validator WholeNumberIn(uint32_t low, uint32_t high) {
  return CLI::Validator(
      [=](std::string &text) {
        uint32_t n;
        return ParseVarId(text, &n) && n >= low && n <= high
                   ? std::string()
                   : "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) + ", not \"" +
                         text + "\"";
      },
      "");
}

// An option whose number `take` is given once the validator has passed it.
CLI::Option *AddNumberOption(CLI::App *command, const std::string &name, std::function<void(double)> take,
                             const std::string &description, const CLI::Validator &check) {
  return command
      ->add_option_function<std::string>(
          name,
          [take](const std::string &text) {
            double v = 0;
            ParseNumber(text, &v); // the validator has checked it
            take(v);
          },
          description)
      ->check(check);
}

// A whole-number option, read as variable ids are: decimal digits alone
// ("010" is ten), from `low` to `high`, refused in the house's one line.
template <typename Whole>
CLI::Option *AddWholeOption(CLI::App *command, const std::string &name, Whole *out, const std::string &description,
                            uint32_t low, uint32_t high) {
  return command
      ->add_option_function<std::string>(
          name,
          [out](const std::string &text) {
            uint32_t n = 0;
            ParseVarId(text, &n); // the validator has checked it
            *out = Whole(n);
          },
          description)
      ->check(WholeNumberIn(low, high));
}

const CLI::Validator HostVariable(
    [](std::string &text) {
      uint32_t id;
      double value;
      return ParseVar(text, &id, &value) ? std::string() : "takes ID=VALUE, not \"" + text + "\"";
    },
    "");

const CLI::Validator SheetValueList(
    [](std::string &text) {
      SheetValues values;
      return ParseSheetValues(text, &values) ? std::string() : "takes ID=V1,V2,..., not \"" + text + "\"";
    },
    "");

const CLI::Validator SweepText(
    [](std::string &text) {
      SweepSpec sweep;
      return ParseSweepSpec(text, &sweep) ? std::string()
                                          : "takes ID=FROM:TO:STEPS with STEPS from 1 to " +
                                                std::to_string(MaxAnimationFrames) + ", not \"" + text + "\"";
    },
    "");

void AddGauge(CLI::App *command, CommandLine *line, const char *meaning) {
  command->add_option("--gauge", line->gauge, meaning)->type_name("SEL");
}

// An option of a number of seconds above 0, at most MaxTimeoutSeconds.
void AddSecondsOption(CLI::App *command, const std::string &name, double *out, const std::string &description) {
  AddNumberOption(
      command, name, [out](double seconds) { *out = seconds; }, description,
      NumberIn(std::nextafter(0.0, 1.0), MaxTimeoutSeconds,
               "a number of seconds above 0 and at most " + std::to_string(int(MaxTimeoutSeconds))))
      ->type_name("SECONDS");
}

void AddTimeout(CLI::App *command, CommandLine *line) {
  AddSecondsOption(command, "--timeout", &line->timeout_seconds,
                   "the limit for each worker child, in seconds (default 10)");
}

// One subcommand per command, each with its options and their meanings.
void DefineCommands(CLI::App &app, CommandLine *line) {
  app.set_version_flag("--version", VersionLine, "print gaugehost's version and exit");
  app.set_help_flag("-h,--help", "print this help and exit");
  app.require_subcommand(1);
  // Paths may start with '/' (Wine takes Unix paths): options are -x and --name only.
  app.allow_windows_style_options(false);

  CLI::App *render = app.add_subcommand("render", "draw a module at the given host variables into a PNG");
  render->add_option("module", line->module, "the gauge module")->type_name("MODULE.gau");
  render->add_option("--var", line->var_texts, "set host variable ID to VALUE (nan and inf too); others read 0")
      ->type_name("ID=VALUE")
      ->check(HostVariable)
      ->allow_extra_args(false);
  render->add_option("-o", line->output, "the PNG to write, the size of the background")->type_name("OUT.png");

  CLI::App *animate = app.add_subcommand("animate", "draw a module through a sweep or a flight into an animated PNG");
  animate->add_option("module", line->module, "the gauge module")->type_name("MODULE.gau");
  CLI::Option *sweep =
      animate->add_option("--sweep", line->sweep, "STEPS frames of variable ID from FROM to TO, both included")
          ->type_name("ID=FROM:TO:STEPS")
          ->check(SweepText);
  CLI::Option *replay =
      animate
          ->add_option("--replay", line->flight,
                       "a frame every 1/N s through a flight file: header t,ID,..., then a row of numbers per time")
          ->type_name("FLIGHT.csv")
          ->excludes(sweep);
  const CLI::Validator seconds = NumberIn(-INFINITY, INFINITY, "a number of seconds");
  AddNumberOption(
      animate, "--from", [line](double t) { line->window.from = t; },
      "start the replay at this time of the flight, in seconds (default its first)", seconds)
      ->type_name("T")
      ->needs(replay);
  AddNumberOption(
      animate, "--to", [line](double t) { line->window.to = t; },
      "end the replay at this time of the flight, in seconds, included (default its last)", seconds)
      ->type_name("T")
      ->needs(replay);
  animate
      ->add_option("--var", line->var_texts, "hold host variable ID at VALUE where the sweep or flight does not set it")
      ->type_name("ID=VALUE")
      ->check(HostVariable)
      ->allow_extra_args(false);
  AddWholeOption(animate, "--fps", &line->fps, "frames a second, from 1 to 50 (default 10)", 1, ApngEncoder::MaxFps)
      ->type_name("N");
  animate->add_option("-o", line->output, "the animated PNG to write")->type_name("OUT.png");

  CLI::App *sheet =
      app.add_subcommand("sheet", "draw each module at a row of settings, each labelled with its values, into one PNG");
  sheet->add_option("modules", line->modules, "the gauge modules (default: the two beside gaugehost.exe)")
      ->type_name("MODULE.gau");
  sheet
      ->add_option("--var", line->sheet_value_texts,
                   "draw a row at these values of host variable ID (shorter lists hold their last value); "
                   "a module none of whose variables is given: each variable across its range in six steps")
      ->type_name("ID=V1,V2,...")
      ->check(SheetValueList)
      ->allow_extra_args(false);
  sheet->add_option("-o", line->sheet_output, "the PNG to write (default contact_sheet.png)")->type_name("OUT.png");

  CLI::App *snapshot = app.add_subcommand(
      "snapshot", "record each module's frames at sheet's settings, or draw them again and compare with the record");
  snapshot->add_option("modules", line->modules, "the gauge modules")->type_name("MODULE.gau");
  snapshot->add_option("--dir", line->snapshot.dir, "the folder of the reference frames, a folder per module in it")
      ->type_name("DIR");
  snapshot
      ->add_option("--var", line->sheet_value_texts,
                   "record frames at these values of host variable ID, as sheet draws them "
                   "(default: each variable across its range in six steps)")
      ->type_name("ID=V1,V2,...")
      ->check(SheetValueList)
      ->allow_extra_args(false);
  snapshot->add_flag("--update", line->snapshot.update,
                     "record the frames (at the recorded settings without --var), all modules or none; "
                     "without it missing references fail");
  AddWholeOption(snapshot, "--max-diff-pixels", &line->snapshot.max_diff_pixels,
                 "a frame fails when more than N pixels differ (default 0)", 0, UINT32_MAX)
      ->type_name("N");
  AddWholeOption(snapshot, "--threshold", &line->snapshot.threshold,
                 "a pixel differs when a channel differs by more than T, 0 to 255 (default 0)", 0, SnapshotMaxThreshold)
      ->type_name("T");
  snapshot->add_option("--junit", line->snapshot.junit, "also write a test case per frame as JUnit XML to FILE")
      ->type_name("FILE");

  CLI::App *info = app.add_subcommand("info", "print a module's record tree, bitmaps and version strings");
  info->add_option("module", line->module, "the gauge module")->type_name("MODULE.gau");
  info->add_flag("--json", line->json, "print it as JSON");
  info->add_option("--bitmaps", line->bitmaps_dir,
                   "also write every BITMAP resource into DIR as ID.png, and list the files written")
      ->type_name("DIR");

  CLI::App *validate = app.add_subcommand("validate", "run every conformance check on each module");
  validate->add_option("modules", line->modules, "the gauge modules")->type_name("MODULE.gau");
  validate->add_flag("--only-failed", line->validate.only_failed, "print the checks that failed or warned alone");
  validate->add_flag("--strict", line->validate.strict, "a warning fails its check (exit status 1)");
  validate->add_option("--format", line->validate.format, "text (default), or json: what /api/validate gives")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"text", "json"}));
  validate->add_option("--junit", line->validate.junit, "also write the verdicts as JUnit XML to FILE")
      ->type_name("FILE");
  AddWholeOption(validate, "--jobs", &line->validate.jobs,
                 "check up to N modules side by side (default: the number of processors)", 1, MaxJobThreads)
      ->type_name("N");
  validate->add_flag("--list", line->list, "list the checks and what each looks for, and exit");

  CLI::App *serve = app.add_subcommand("serve", "serve the live workbench page for the modules on 127.0.0.1");
  serve->add_option("modules", line->modules, "the gauge modules (default: the two beside gaugehost.exe)")
      ->type_name("MODULE.gau");
  AddWholeOption(serve, "--port", &line->port, "the port to listen on; 0 picks a free one (default 8610)", 0, MaxPort)
      ->type_name("N");
  AddWholeOption(serve, "--workers", &line->workers,
                 "keep at most N workers alive at once (default: from the processors and the memory free)", 1,
                 MaxWorkers)
      ->type_name("N");
  AddSecondsOption(serve, "--idle", &line->idle_seconds,
                   "end a module's worker once it has gone unused this long, in seconds (default 60)");

  CLI::App *starter = app.add_subcommand("new", "write a starter project of a gauge module on the kit into DIR");
  starter->add_option("dir", line->starter.dir, "the folder to write it into: one that is missing or empty")
      ->type_name("DIR");
  AddWholeOption(starter, "--gauges", &line->starter.gauges,
                 "how many gauges the module holds, from 1 to " + std::to_string(MaxStarterGauges) + " (default 1)", 1,
                 MaxStarterGauges)
      ->type_name("N");
  starter->add_option("--name", line->starter.name, "the gauge's name (default: from DIR's name, my_gauge: My Gauge)")
      ->type_name("TEXT");

  for (CLI::App *command : {render, animate, sheet, snapshot, info, validate, serve})
    AddTimeout(command, line);
  for (CLI::App *command : {render, animate})
    AddGauge(command, line,
             "the gauge to draw of a module of several: its position in gauge_table (all digits) or its exact name");
  AddGauge(sheet, line, "draw only this gauge of each module: its position (all digits) or its exact name");
  AddGauge(snapshot, line,
           "record or check only this gauge of each module: its position (all digits) or its exact name");
  AddGauge(info, line, "describe only this gauge: its position in gauge_table (all digits) or its exact name");

  // The worker child that gaugehost itself starts: not for people.
  CLI::App *worker = app.add_subcommand("worker", "")->group("");
  worker->add_option("parent", line->parent_handle)->required();
  worker->add_option("activity", line->activity_block);
}

// The last part of a folder's path, whatever separator ends it.
// "." and ".." are named by the folder they stand for.
std::string LastPart(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\'))
    path.pop_back();
  const size_t slash = path.find_last_of("/\\");
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  if (last != "." && last != "..") return last;
  wchar_t full[MAX_PATH];
  const DWORD n = GetFullPathNameW(WidePath(path).c_str(), MAX_PATH, full, nullptr);
  return n > 0 && n < MAX_PATH ? LastPart(Utf8FromWide(std::wstring_view(full, n))) : last;
}

// gaugehost new: the starter project, into a folder that is missing or empty.
int NewStarter(const StarterOptions &options) {
  if (options.dir.empty()) return UsageError("new needs a folder to write the project into");
  const StarterFolder folder = ExamineStarterFolder(options.dir);
  if (folder == StarterFolder::NotAFolder) return UsageError(options.dir + " is a file, not a folder");
  if (folder == StarterFolder::NotEmpty)
    return UsageError(options.dir + " is not empty: name a new folder, or an empty one");
  std::string name, error;
  if (!StarterGaugeName(options.name.empty() ? LastPart(options.dir) : options.name, options.name.empty(), &name,
                        &error))
    return UsageError(options.name.empty() ? "the folder's name " + error + ": give the gauge a name with --name"
                                           : "--name: " + error);
  std::vector<BundleFile> bundle;
  std::vector<StarterFile> files;
  if (!ParseStarterBundle(StarterBundleResource(), &bundle, &error) ||
      !StarterProject(options, name, bundle, &files, &error) || !WriteStarter(options.dir, files, &error))
    return Error(error);
  Print(stdout, "gaugehost: wrote the starter project of " + StarterModuleName(name) + ".gau (" +
                    std::to_string(options.gauges) + (options.gauges == 1 ? " gauge" : " gauges") + ") into " +
                    ShownText(options.dir) + "\n");
  return ExitOk;
}

// The parser's complaint, on one line.
std::string OneLine(std::string text) {
  for (char &c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ')
    text.pop_back();
  return text;
}

// The command line as UTF-8: Windows hands it over in UTF-16, which holds
// any letter, where the narrow argv holds only those of the ANSI code page.
// A worker child's arguments ("worker" and two numbers) are the same in both,
// and it takes the narrow ones: the system library that splits the wide line
// brings the windowing libraries with it, which would take longer to load
// than the worker takes to check a module.
std::vector<std::string> Utf8Arguments(int argc, char **argv) {
  const std::vector<std::string> narrow(argv, argv + argc);
  constexpr int WorkerArguments = 4; // program, "worker", the parent's handle, the activity block's
  if (argc == WorkerArguments && narrow[1] == "worker") return narrow;
  using SplitCommandLine = LPWSTR *(WINAPI *)(LPCWSTR, int *);
  HMODULE shell = LoadLibraryW(L"shell32.dll");
  auto split =
      shell ? reinterpret_cast<SplitCommandLine>(reinterpret_cast<void *>(GetProcAddress(shell, "CommandLineToArgvW")))
            : nullptr;
  int n = 0;
  LPWSTR *wide = split ? split(GetCommandLineW(), &n) : nullptr;
  if (!wide) return narrow;
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i)
    args.push_back(Utf8FromWide(wide[i]));
  LocalFree(wide);
  return args;
}

int RunCommand(const CLI::App &app, CommandLine &line) {
  g_timeout_ms = uint32_t(std::ceil(line.timeout_seconds * 1000));
  for (const std::string &text : line.var_texts) {
    uint32_t id;
    double value;
    ParseVar(text, &id, &value); // the parser has checked it
    line.vars[id] = value;
  }
  if (app.got_subcommand("render")) {
    if (line.module.empty() || line.output.empty()) return UsageError("render needs a module and -o OUT.png");
    uint32_t gauge;
    if (int status = ChooseGauge(line.module, line.gauge, false, &gauge)) return status;
    return Render(line.module, gauge, line.vars, line.output);
  }
  if (app.got_subcommand("animate")) {
    if (line.module.empty() || line.output.empty() || line.sweep.empty() == line.flight.empty())
      return UsageError("animate needs a module, one of --sweep or --replay, and -o OUT.png");
    uint32_t gauge;
    if (int status = ChooseGauge(line.module, line.gauge, false, &gauge)) return status;
    return Animate(line.module, gauge, line.sweep, line.flight, line.window, line.vars, line.fps, line.output);
  }
  if (app.got_subcommand("sheet")) return Sheet(line.modules, line.gauge, line.sheet_value_texts, line.sheet_output);
  if (app.got_subcommand("snapshot")) {
    if (line.modules.empty() || line.snapshot.dir.empty()) return UsageError("snapshot needs a module and --dir DIR");
    return Snapshot(line.modules, line.gauge, line.sheet_value_texts, line.snapshot);
  }
  if (app.got_subcommand("info")) {
    if (line.module.empty()) return UsageError("info needs a module");
    return Info(line.module, line.gauge, line.json, line.bitmaps_dir);
  }
  if (app.got_subcommand("serve")) return Serve(line.modules, line.port, line.workers, line.idle_seconds);
  if (app.got_subcommand("new")) return NewStarter(line.starter);
  if (line.list) {
    for (const ConformanceCheck &c : ConformanceChecks())
      std::printf("%-14s %s\n", c.name, c.description);
    return ExitOk;
  }
  if (line.modules.empty()) return UsageError("validate needs at least one module (or --list)");
  return Validate(line.modules, line.validate);
}

} // namespace

int main(int narrow_argc, char **narrow_argv) {
  // A module that faults must not bring up a dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnCrash);
  SetConsoleCtrlHandler(OnInterrupt, TRUE);
  SetUpStandardStreams();
  std::vector<std::string> arguments = Utf8Arguments(narrow_argc, narrow_argv);
  std::vector<char *> argument_pointers;
  for (std::string &a : arguments)
    argument_pointers.push_back(a.data());
  const int argc = int(argument_pointers.size());
  char **argv = argument_pointers.data();
  CLI::App app("gaugehost: see and check a gauge module as the simulator would, without the simulator", "gaugehost");
  CommandLine line;
  DefineCommands(app, &line);
  if (argc < 2) return UsageError("no command given");
  const std::string first = argv[1];
  if (first == "help") { // as --help
    std::fputs(app.help().c_str(), stdout);
    return ExitOk;
  }
  if (first[0] != '-' && app.get_subcommands([&](CLI::App *c) { return c->check_name(first); }).empty())
    return UsageError("unknown command \"" + first + "\"");
  if (first[0] != '-') g_command = first;
  // A selector given empty (an unset variable in a script) names no gauge:
  // refused, never read as no selector.
  for (int i = 2; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--gauge" && !*argv[i + 1])
      return UsageError("--gauge: takes a gauge's position or name, and \"\" is neither");
  // CLI11 takes "--option=" with nothing after the sign as "--option" and
  // gives it the next word: refuse it as written.
  for (int i = 2; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.size() > 3 && a.substr(0, 2) == "--" && a.back() == '=')
      return UsageError(std::string(a.substr(0, a.size() - 1)) + ": takes a value after \"=\", and none is given");
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    if (e.get_exit_code() == 0) return app.exit(e); // --help, --version
    return UsageError(OneLine(e.what()));
  }
  // The worker child: its parent speaks to it on its standard handles.
  if (app.got_subcommand("worker")) return RunWorkerChild(RunGaugeTask, line.parent_handle, line.activity_block);
  try {
    return RunCommand(app, line);
  } catch (const std::exception &e) {
    return Error(e.what());
  }
}
