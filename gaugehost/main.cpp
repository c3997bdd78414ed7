// gaugehost: see and check a gauge module as the simulator would, without
// the simulator.
//
//   gaugehost render MODULE.gau [--var ID=VALUE ...] -o OUT.png
//   gaugehost sheet [--radar MODULE.gau] [--aoa MODULE.gau] [-o OUT.png]
//   gaugehost info MODULE.gau [--json]
//   gaugehost validate [--only-failed] MODULE.gau ...
//   gaugehost validate --list
//   gaugehost serve [MODULE.gau ...] [--port N]
// Each takes --timeout SECONDS (default 10), the limit for each child.
//
// A module's code never runs in this process: every command hands it to a
// worker child (module_worker.h), which loads the module with LoadLibrary,
// gives it a services table and runs its routines and callbacks through
// stack-checked calls. Any fault, including a module that crashes, hangs or
// ends its process, ends the command with a one-line message on stderr and
// a non-zero exit status.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "checks.h"
#include "http_server.h"
#include "workbench.h"
#include "gauge_loader.h"
#include "gauge_tasks.h"
#include "info.h"
#include "module_worker.h"

namespace {

constexpr int ExitOk = 0;
constexpr int ExitFailed = 1; // a module that cannot be used, or a failed check
constexpr int ExitUsage = 2;
constexpr int ExitCrashed = 3; // the module crashed, hung or ended its process
constexpr double MaxTimeoutSeconds = 24 * 3600;

const char *const Usage = "usage: gaugehost render MODULE.gau [--var ID=VALUE ...] -o OUT.png\n"
                          "       gaugehost sheet [--radar MODULE.gau] [--aoa MODULE.gau] [-o OUT.png]\n"
                          "       gaugehost info MODULE.gau [--json]\n"
                          "       gaugehost validate [--only-failed] MODULE.gau ...\n"
                          "       gaugehost validate --list\n"
                          "       gaugehost serve [MODULE.gau ...] [--port N]\n"
                          "every command takes --timeout SECONDS (default 10): the limit for each child\n";

// The limit for each worker child, from --timeout.
uint32_t g_timeout_ms = DefaultWorkerTimeoutMs;

// gaugehost's own faults (a module's are its workers'): one line, exit 3.
LONG WINAPI OnCrash(EXCEPTION_POINTERS *info) {
  std::fprintf(stderr, "gaugehost: crashed (exception 0x%08lX at 0x%08lX)\n", info->ExceptionRecord->ExceptionCode,
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress)));
  std::fflush(stderr);
  ExitProcess(ExitCrashed);
  return EXCEPTION_EXECUTE_HANDLER;
}

int Error(const std::string &message) {
  std::fprintf(stderr, "gaugehost: %s\n", message.c_str());
  return ExitFailed;
}

int UsageError(const std::string &message) {
  std::fprintf(stderr, "gaugehost: %s\n%s", message.c_str(), Usage);
  return ExitUsage;
}

// A worker's reply that is not a result, as the command's message and exit.
int ReplyError(const WorkerReply &reply) {
  Error(reply.message);
  return reply.status == WorkerReply::Faulted ? ExitCrashed : ExitFailed;
}

int Render(const std::vector<std::string> &args) {
  std::string module, output;
  std::map<uint32_t, double> vars;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--var" && i + 1 < args.size()) {
      uint32_t id;
      double value;
      if (!ParseVar(args[++i], &id, &value)) return UsageError("--var takes ID=VALUE, not \"" + args[i] + "\"");
      vars[id] = value;
    } else if (args[i] == "-o" && i + 1 < args.size()) {
      output = args[++i];
    } else if (module.empty() && args[i][0] != '-') {
      module = args[i];
    } else {
      return UsageError("render does not take \"" + args[i] + "\"");
    }
  }
  if (module.empty() || output.empty()) return UsageError("render needs a module and -o OUT.png");
  RgbImage image;
  ModuleWorker worker(module, g_timeout_ms);
  WorkerReply reply = RenderInWorker(worker, module, vars, &image);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  if (!WritePng(image, output)) return Error("cannot write " + output);
  return ExitOk;
}

// The directory this program lives in, where `make` puts the modules.
std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p(path, n);
  size_t slash = p.find_last_of("/\\");
  return slash == std::string::npos ? "." : p.substr(0, slash);
}

int Sheet(const std::vector<std::string> &args) {
  std::string radar = ProgramDir() + "\\Brennox_Height.gau", aoa = ProgramDir() + "\\Tessik_Incidence.gau";
  std::string output = "contact_sheet.png";
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--radar" && i + 1 < args.size())
      radar = args[++i];
    else if (args[i] == "--aoa" && i + 1 < args.size())
      aoa = args[++i];
    else if (args[i] == "-o" && i + 1 < args.size())
      output = args[++i];
    else
      return UsageError("sheet does not take \"" + args[i] + "\"");
  }
  // The host variables each gauge reads, and the radar's unit of height.
  constexpr uint32_t AltitudeVar = 73, GroundVar = 2, NeedleDriveVar = 349, NeedleGateVar = 61;
  constexpr double GateOpen = 60, GateShut = 0, ParkedDrive = 12000;
  constexpr double FeetPerMetre = 3.2808;
  constexpr int RadarZoom = 2, Margin = 16, LabelScale = 2, LabelHeight = 24, Gap = 12;
  constexpr Rgb8 Paper{236, 236, 232}, Ink{20, 20, 20};
  struct Frame {
    std::string label;
    RgbImage image;
  };
  std::vector<Frame> radar_row, aoa_row;
  ModuleWorker radar_worker(radar, g_timeout_ms), aoa_worker(aoa, g_timeout_ms);
  for (int feet : {0, 100, 200, 500, 1000, 2000, 5000}) {
    RgbImage one;
    WorkerReply reply =
        RenderInWorker(radar_worker, radar, {{AltitudeVar, feet / FeetPerMetre}, {GroundVar, 0.0}}, &one);
    if (reply.status != WorkerReply::Done) return ReplyError(reply);
    RgbImage big(one.width * RadarZoom, one.height * RadarZoom);
    for (int y = 0; y < big.height; ++y)
      for (int x = 0; x < big.width; ++x)
        big.Set(x, y, one.at(x / RadarZoom, y / RadarZoom));
    radar_row.push_back({std::to_string(feet) + " FT", big});
  }
  const struct {
    const char *label;
    double drive, gate;
  } aoa_frames[] = {{"PARKED", ParkedDrive, GateShut}, {"8000", 8000, GateOpen},   {"11000", 11000, GateOpen},
                    {"14965", 14965, GateOpen},        {"20000", 20000, GateOpen}, {"26400", 26400, GateOpen}};
  for (const auto &f : aoa_frames) {
    RgbImage one;
    WorkerReply reply = RenderInWorker(aoa_worker, aoa, {{NeedleDriveVar, f.drive}, {NeedleGateVar, f.gate}}, &one);
    if (reply.status != WorkerReply::Done) return ReplyError(reply);
    aoa_row.push_back({f.label, one});
  }
  auto row_size = [&](const std::vector<Frame> &row, int *w, int *h) {
    *w = Margin, *h = 0;
    for (const Frame &f : row)
      *w += f.image.width + Gap, *h = std::max(*h, f.image.height);
  };
  int w1, h1, w2, h2;
  row_size(radar_row, &w1, &h1);
  row_size(aoa_row, &w2, &h2);
  RgbImage sheet(std::max(w1, w2) + Margin, Margin + h1 + LabelHeight + Margin + h2 + LabelHeight + Margin, Paper);
  int y = Margin;
  for (const auto *row : {&radar_row, &aoa_row}) {
    int x = Margin, tallest = 0;
    for (const Frame &f : *row) {
      sheet.Paste(f.image, x, y);
      int text_x = x + (f.image.width - RgbImage::TextWidth(f.label, LabelScale)) / 2;
      sheet.PrintText(text_x, y + f.image.height + 6, f.label, Ink, LabelScale);
      x += f.image.width + Gap;
      tallest = std::max(tallest, f.image.height);
    }
    y += tallest + LabelHeight + Margin;
  }
  if (!WritePng(sheet, output)) return Error("cannot write " + output);
  return ExitOk;
}

int Info(const std::vector<std::string> &args) {
  std::string module;
  bool json = false;
  for (const std::string &a : args) {
    if (a == "--json")
      json = true;
    else if (module.empty() && a[0] != '-')
      module = a;
    else
      return UsageError("info does not take \"" + a + "\"");
  }
  if (module.empty()) return UsageError("info needs a module");
  ModuleInfo info;
  ModuleWorker worker(module, g_timeout_ms);
  WorkerReply reply = InfoInWorker(worker, module, &info);
  if (reply.status != WorkerReply::Done) return ReplyError(reply);
  std::fputs((json ? InfoAsJson(info) : InfoAsText(info)).c_str(), stdout);
  return ExitOk;
}

int Validate(const std::vector<std::string> &args) {
  bool only_failed = false;
  std::vector<std::string> modules;
  for (const std::string &a : args) {
    if (a == "--list") {
      for (const ConformanceCheck &c : ConformanceChecks())
        std::printf("%-14s %s\n", c.name, c.description);
      return ExitOk;
    }
    if (a == "--only-failed")
      only_failed = true;
    else if (a[0] != '-')
      modules.push_back(a);
    else
      return UsageError("validate does not take \"" + a + "\"");
  }
  if (modules.empty()) return UsageError("validate needs at least one module");
  int failures = 0;
  for (const std::string &module : modules) {
    int failed_here = 0;
    for (const CheckVerdict &v : ValidateInWorkers(module, g_timeout_ms)) {
      if (!v.passed) ++failed_here;
      if (v.passed && only_failed) continue;
      std::printf("%s %-14s %s%s%s\n", v.passed ? "PASS" : "FAIL", v.check.c_str(), module.c_str(),
                  v.passed ? "" : ": ", v.reason.c_str());
    }
    std::printf("%s: %d of %zu checks failed\n", module.c_str(), failed_here, ConformanceChecks().size());
    failures += failed_here;
  }
  std::fflush(stdout);
  return failures ? ExitFailed : ExitOk;
}

// The live workbench: the page and its HTTP interface, until interrupted.
int Serve(const std::vector<std::string> &args) {
  constexpr uint32_t DefaultPort = 8610;
  uint32_t port = DefaultPort;
  std::vector<std::string> modules;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--port" && i + 1 < args.size()) {
      char *end = nullptr;
      unsigned long n = std::strtoul(args[++i].c_str(), &end, 10);
      if (*end || args[i].empty() || n > 65535) return UsageError("--port takes a port number from 0 to 65535");
      port = uint32_t(n);
    } else if (args[i][0] != '-') {
      modules.push_back(args[i]);
    } else {
      return UsageError("serve does not take \"" + args[i] + "\"");
    }
  }
  if (modules.empty()) modules = {ProgramDir() + "\\Brennox_Height.gau", ProgramDir() + "\\Tessik_Incidence.gau"};
  Workbench bench(modules, g_timeout_ms);
  HttpServer server([&](const std::string &path, const std::map<std::string, std::string> &query) {
    return bench.Handle(path, query);
  });
  std::string error;
  if (!server.Listen(uint16_t(port), &error)) return Error(error);
  bench.Watch();
  std::printf("gaugehost: serving %zu gauges at http://127.0.0.1:%u/\n", bench.size(), unsigned(server.port()));
  std::fflush(stdout);
  server.Run();
  return ExitOk;
}

// Takes --timeout SECONDS out of the arguments; false when it is malformed.
bool TakeTimeout(std::vector<std::string> *args, std::string *error) {
  for (size_t i = 0; i < args->size(); ++i) {
    if ((*args)[i] != "--timeout") continue;
    char *end = nullptr;
    double seconds = i + 1 < args->size() ? std::strtod((*args)[i + 1].c_str(), &end) : 0;
    if (!end || *end || !(seconds > 0 && seconds <= MaxTimeoutSeconds)) {
      *error = "--timeout takes a number of seconds above 0";
      return false;
    }
    g_timeout_ms = uint32_t(std::ceil(seconds * 1000));
    args->erase(args->begin() + long(i), args->begin() + long(i) + 2);
    --i;
  }
  return true;
}

} // namespace

int main(int argc, char **argv) {
  // A module that faults must not bring up a dialog or a debugger.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(OnCrash);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return UsageError("no command given");
  std::string command = args[0];
  args.erase(args.begin());
  // The worker child: its parent speaks to it on its standard handles.
  if (command == "worker" && args.size() == 1)
    return RunWorkerChild(RunGaugeTask, uint32_t(std::strtoul(args[0].c_str(), nullptr, 10)));
  std::string error;
  if (!TakeTimeout(&args, &error)) return UsageError(error);
  try {
    if (command == "render") return Render(args);
    if (command == "sheet") return Sheet(args);
    if (command == "info") return Info(args);
    if (command == "validate") return Validate(args);
    if (command == "serve") return Serve(args);
    if (command == "--help" || command == "help") {
      std::fputs(Usage, stdout);
      return ExitOk;
    }
  } catch (const std::exception &e) {
    return Error(e.what());
  }
  return UsageError("unknown command \"" + command + "\"");
}
