#include "gauge_tasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <windows.h>

#include <algorithm>

#include "activity.h"
#include "checks.h"
#include "gauge_loader.h"
#include "module_gauges.h"
#include "renderer.h"
#include "sweep_step.h"
#include "task_limits.h"
#include "variable_probe.h"
#include "wide_text.h"
#include "worker_state.h"

namespace {

constexpr const char *TaskRender = "render", *TaskRenderPng = "render-png", *TaskInfo = "info", *TaskChecks = "checks",
                     *TaskDescribe = "describe", *TaskSweep = "sweep";

// A host variable as a request argument: its number and the bits of its
// value in hex, so that every double (not-a-number included) goes across
// unchanged.
std::string EncodeDouble(double value) {
  // The bits are copied, not converted, and padded to 16 digits: 1.0 becomes "3FF0000000000000".
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  char text[24];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(bits));
  return text;
}

bool DecodeDouble(const std::string &text, double *value) {
  unsigned long long bits = 0;
  char end = 0;
  // The %c catches what follows the digits: "3FF000000000000G" has the right length, but the G
  // fills `end`, the count becomes 2 and the text is refused.
  if (text.size() != 16 || std::sscanf(text.c_str(), "%16llX%c", &bits, &end) != 1) return false;
  memcpy(value, &bits, sizeof *value);
  return true;
}

// Variable 7 at 1.0 becomes "7:3FF0000000000000".
std::string EncodeVar(uint32_t id, double value) { return std::to_string(id) + ":" + EncodeDouble(value); }

bool DecodeVar(const std::string &text, uint32_t *id, double *value) {
  unsigned n = 0;
  unsigned long long bits = 0;
  if (std::sscanf(text.c_str(), "%u:%16llX", &n, &bits) != 2) return false;
  *id = n;
  memcpy(value, &bits, sizeof *value);
  return true;
}

// Results as bytes: 32-bit little-endian counts and lengths.
void PutU32(std::string *out, uint32_t v) { out->append(reinterpret_cast<const char *>(&v), 4); }
// The length goes first, so the text may hold any byte, NUL included.
void PutText(std::string *out, const std::string &s) {
  PutU32(out, uint32_t(s.size()));
  *out += s;
}

// A cursor over a payload it does not own, so the string must outlive it. `ok` starts true and is
// only ever cleared, which lets a caller make several reads and test once at the end. `at` never
// passes the end of the data, so the subtractions below cannot wrap.
struct Reader {
  const std::string &data;
  size_t at = 0;
  bool ok = true;
  uint32_t U32() {
    uint32_t v = 0;
    // The comma expression clears `ok` and returns 0; `at` stays where it was.
    if (data.size() - at < 4) return ok = false, 0;
    memcpy(&v, data.data() + at, 4);
    at += 4;
    return v;
  }
  double F64() {
    double v = 0;
    if (data.size() - at < 8) return ok = false, 0;
    memcpy(&v, data.data() + at, 8);
    at += 8;
    return v;
  }
  std::string Text() {
    uint32_t n = U32();
    // The length is held against the bytes left before anything is copied, so a huge one costs no
    // memory.
    if (!ok || data.size() - at < n) return ok = false, std::string();
    std::string s = data.substr(at, n);
    at += n;
    return s;
  }
};

// Writes a record before its children, each list led by its count; GetRecord reads in this same
// order.
void PutRecord(std::string *out, const InfoRecord &r) {
  PutText(out, r.name);
  PutU32(out, uint32_t(r.fields.size()));
  for (const auto &[name, value] : r.fields)
    PutText(out, name), PutText(out, value);
  PutU32(out, uint32_t(r.children.size()));
  for (const InfoRecord &c : r.children)
    PutRecord(out, c);
}

// Fills `r` in place and calls itself for each child. The depth comes from the payload's bytes, so
// MaxDepth bounds how much stack the recursion can take.
bool GetRecord(Reader &in, InfoRecord *r, int depth = 0) {
  constexpr int MaxDepth = 64;
  r->name = in.Text();
  // The count is only a loop bound and reserves nothing: a false count of billions ends at the
  // first read that runs out of bytes.
  for (uint32_t n = in.U32(); in.ok && n; --n) {
    std::string name = in.Text();
    r->fields.push_back({name, in.Text()});
  }
  for (uint32_t n = in.U32(); in.ok && n && depth < MaxDepth; --n) {
    r->children.emplace_back();
    // The reference to the new child stays good during the call, since the recursion grows only
    // that child's own lists.
    if (!GetRecord(in, &r->children.back(), depth + 1)) return false;
  }
  return in.ok;
}

// A Done reply whose result does not decode is the child's fault too.
WorkerReply Garbled(WorkerReply reply, const std::string &module) {
  // Works on its own copy of the reply, so the caller's stays as the worker gave it.
  reply.status = WorkerReply::Faulted;
  reply.message = module + ": garbled gaugehost's result channel";
  return reply;
}

void PutF64(std::string *out, double v) { out->append(reinterpret_cast<const char *>(&v), 8); }

// One gauge of the module a worker has read: its tree and bitmaps.
struct LoadedGauge {
  GaugeTree tree;
  std::vector<Bitmap> bitmaps;
};

// The module a worker has read, kept for the requests after: loaded once,
// each gauge's tree and bitmaps read when a request first names it.
struct LoadedModule {
  std::string path;
  FileStamp stamp;                        // to notice a new build
  OpenedGauge gauge;                      // its tree is that of the gauge the last request named
  std::map<uint32_t, LoadedGauge> gauges; // by position
  std::vector<Bitmap> *bitmaps = nullptr; // of that gauge
};

// The module at `path`, with the gauge at `position` made the current one.
LoadedModule *Loaded(const std::string &path, uint32_t position, std::string *error) {
  // Holds one module at a time: a request for another path, or for a file whose stamp has changed,
  // replaces it along with its gauges.
  static std::unique_ptr<LoadedModule> loaded;
  // Taken before the load. If the file is replaced meanwhile, the older stamp is kept and the next
  // request, seeing a different one, loads again.
  const FileStamp stamp = StampOf(path);
  if (!loaded || loaded->path != path || !(loaded->stamp == stamp)) {
    // The old module goes before the new one is read. If that load fails nothing is kept, and the
    // next request starts from the beginning.
    loaded.reset();
    auto fresh = std::make_unique<LoadedModule>();
    fresh->path = path;
    fresh->stamp = stamp;
    if (!LoadGauge(path, &fresh->gauge, error)) return nullptr;
    loaded = std::move(fresh);
  }
  LoadedModule &m = *loaded;
  auto known = m.gauges.find(position);
  // Positions count from 1, so 0 has to be turned away before `position - 1` below, which would
  // wrap to the largest index.
  if (!position) return *error = "bad gauge in request", nullptr;
  if (known == m.gauges.end()) {
    LoadedGauge g;
    // Both calls work on the shared `m.gauge`, and the result enters the map only when both
    // succeed, so a gauge that failed is read again when next asked for.
    if (!ReadTreeOf(m.gauge, position - 1, error) || !LoadElementBitmaps(m.gauge, &g.bitmaps, error)) return nullptr;
    g.tree = m.gauge.tree;
    known = m.gauges.emplace(position, std::move(g)).first;
  }
  m.gauge.tree = known->second.tree;
  // A std::map does not move its entries when others are added, so this pointer holds until the
  // module itself is replaced.
  m.bitmaps = &known->second.bitmaps;
  return &m;
}

// The gauge position a request names.
bool DecodePosition(const std::string &text, uint32_t *position, std::string *error) {
  if (std::sscanf(text.c_str(), "%u", position) == 1) return true;
  *error = "bad gauge in request";
  return false;
}

bool DecodeVars(const std::vector<std::string> &args, size_t from, std::map<uint32_t, double> *vars,
                std::string *error) {
  // When a variable is given twice, the later value wins.
  for (size_t i = from; i < args.size(); ++i) {
    uint32_t id;
    double value;
    if (!DecodeVar(args[i], &id, &value)) return *error = "bad variable in request", false;
    (*vars)[id] = value;
  }
  return true;
}

// Installs the gauge with `vars`, runs every element's callbacks and tears
// it down again, as `gaugehost render` does before it draws.
bool DrivesAt(LoadedModule &m, const std::map<uint32_t, double> &vars, bool nan_is_error,
              std::vector<ElementDrive> *drives, std::string *error, uint32_t *level_var = nullptr) {
  RunningGauge run;
  for (const auto &[id, value] : vars)
    run.host.SetVar(id, value);
  if (!InstallGauge(m.gauge, &run, error)) return false;
  // Read before teardown, while the gauge is still installed.
  if (level_var) *level_var = run.level_slot->var_id;
  if (!RunCallbacks(m.gauge, run, drives, nan_is_error, error)) return false;
  return TeardownGauge(&run, error);
}

// Installs the gauge at `vars` once for a task that runs its callbacks
// thousands of times: one installed gauge answers them all, as the host's
// own frames would, its variables set anew for each, and the callbacks are
// named once as the activity, for `purpose`. Installing the gauge and naming
// each element's callbacks to gaugehost anew for every frame would cost a
// hundred times the callbacks.
bool InstallForManyFrames(LoadedModule &m, const std::map<uint32_t, double> &vars, const std::string &purpose,
                          RunningGauge *run, std::string *error) {
  // These are the values present during installation; the caller then changes variables directly
  // on `run` and must tear it down when finished.
  for (const auto &[id, value] : vars)
    run->host.SetVar(id, value);
  if (!InstallGauge(m.gauge, run, error)) return false;
  run->host.keep_log = false; // InstallGauge reads what it bound from the log
  SetActivity("the callbacks of elements 0 to " + std::to_string(m.gauge.tree.elements.size() - 1) +
              OfGauge(m.gauge.tree) + " (" + purpose + ")");
  return true;
}

// What the host shows for element i: a needle's angle; a moving image's
// shifts, as the renderer draws them (`rounded`) or before they are rounded
// to whole pixels (so that a range can be found to the drive value's end).
void Shown(const TreeElement &e, const ElementDrive &d, bool rounded, double *x, double *y) {
  *x = *y = 0;
  // An element of neither kind keeps the zeros set above, and a needle leaves `y` at 0.
  if (e.record->kind == ElementKindMovingImage) {
    auto &m = *reinterpret_cast<const MovingImageElement *>(e.record);
    auto shift = [rounded](double v, double low, double high) {
      // A shift is counted from the low end of the range: a held value of 12.5 with `low` at 10
      // gives 2.5 when not rounded.
      return rounded ? double(MovingShift(v, low, high)) : MovingHeld(v, low, high) - low;
    };
    *x = shift(d.x, m.x_min, m.x_max);
    *y = shift(d.y, m.y_min, m.y_max);
  } else if (e.record->kind == ElementKindNeedle) {
    *x = NeedleAngle(*reinterpret_cast<const NeedleElement *>(e.record), d.needle);
  }
}

// The frame a render or render-png request asks for.
bool DrawRequested(const std::vector<std::string> &args, RgbImage *image, std::string *error) {
  std::map<uint32_t, double> vars;
  uint32_t position;
  if (!DecodePosition(args[2], &position, error) || !DecodeVars(args, 3, &vars, error)) return false;
  LoadedModule *m = Loaded(args[1], position, error);
  if (!m) return false;
  // Decides how strict the callbacks' check is: a caller who sends not a number may get it back
  // without the render failing.
  bool any_nan = false;
  for (const auto &[id, value] : vars)
    any_nan = any_nan || std::isnan(value);
  std::vector<ElementDrive> drives;
  // With every variable a number, a callback that gives not a number is at fault.
  if (!DrivesAt(*m, vars, !any_nan, &drives, error)) return false;
  return RenderGauge(m->gauge.tree, *m->bitmaps, drives, image, error);
}

bool RenderTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  RgbImage image;
  if (!DrawRequested(args, &image, error)) return false;
  // Two sizes, then the raw pixels at three bytes each: a picture 2 wide and 1 high makes 8 + 6 =
  // 14 bytes, a sum RenderInWorker checks.
  PutU32(payload, uint32_t(image.width));
  PutU32(payload, uint32_t(image.height));
  payload->append(reinterpret_cast<const char *>(image.rgb.data()), image.rgb.size());
  return true;
}

// The frame encoded here, so that a tenth of the bytes or less cross the
// channel.
bool RenderPngTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  RgbImage image;
  if (!DrawRequested(args, &image, error)) return false;
  if (EncodePng(image, payload)) return true;
  *error = "cannot encode the picture";
  return false;
}

bool DescribeTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  std::map<uint32_t, double> vars;
  uint32_t position;
  if (!DecodePosition(args[2], &position, error) || !DecodeVars(args, 3, &vars, error)) return false;
  LoadedModule *m = Loaded(args[1], position, error);
  if (!m) return false;
  std::vector<ElementDrive> drives;
  uint32_t level_var = 0;
  if (!DrivesAt(*m, vars, false, &drives, error, &level_var)) return false;
  // The variables the records read; 0 names none. The gauge-level slot's
  // variable is bound by the code alone unless an element's slot names it too.
  std::vector<uint32_t> ids = {level_var};
  const std::vector<uint32_t> slot_ids = SlotVariables(m->gauge.tree);
  ids.insert(ids.end(), slot_ids.begin(), slot_ids.end());
  std::set<uint32_t> code_bound;
  if (std::find(slot_ids.begin(), slot_ids.end(), level_var) == slot_ids.end()) code_bound.insert(level_var);
  // The search asks for thousands of settings.
  RunningGauge run;
  if (!InstallForManyFrames(*m, {}, "finding where each variable changes the drawing", &run, error)) return false;
  auto shown = [&](const std::map<uint32_t, double> &at, std::vector<double> *out, std::vector<double> *given) {
    for (uint32_t id : ids)
      run.host.SetVar(id, 0.0);
    for (const auto &[id, value] : at)
      run.host.SetVar(id, value);
    if (!RunCallbacks(m->gauge, run, &drives, false, error, false)) return false;
    out->clear(), given->clear();
    for (size_t i = 0; i < drives.size(); ++i) {
      double x, y;
      Shown(m->gauge.tree.elements[i], drives[i], false, &x, &y);
      out->push_back(x), out->push_back(y);
      given->insert(given->end(), {drives[i].x, drives[i].y, drives[i].needle});
    }
    return true;
  };
  std::vector<ProbedVariable> probed;
  if (!ProbeVariables(shown, ids, vars, &probed, code_bound) || !TeardownGauge(&run, error)) return false;
  PutText(payload, m->gauge.tree.name);
  PutU32(payload, uint32_t(probed.size()));
  for (const ProbedVariable &v : probed) {
    PutU32(payload, v.id), PutF64(payload, v.low), PutF64(payload, v.high), PutU32(payload, v.changes);
    PutU32(payload, uint32_t(v.switches.size()));
    for (const VariableSwitch &sw : v.switches) {
      PutF64(payload, sw.at), PutU32(payload, sw.above), PutU32(payload, uint32_t(sw.enables.size()));
      for (uint32_t id : sw.enables)
        PutU32(payload, id);
    }
  }
  return true;
}

bool SweepTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  uint32_t position, var, steps;
  double from, to;
  std::map<uint32_t, double> vars;
  // The size test comes first, as the reads after it index up to args[6]. `steps` is bounded here,
  // before it sizes the reservation and the loop. Whatever fails, the message becomes the general
  // one below.
  if (args.size() < 7 || std::sscanf(args[2].c_str(), "%u", &position) != 1 ||
      std::sscanf(args[3].c_str(), "%u", &var) != 1 || !DecodeDouble(args[4], &from) || !DecodeDouble(args[5], &to) ||
      std::sscanf(args[6].c_str(), "%u", &steps) != 1 || steps < 1 || steps > MaxSweepSteps ||
      !DecodeVars(args, 7, &vars, error))
    return *error = "bad sweep request", false;
  LoadedModule *m = Loaded(args[1], position, error);
  if (!m) return false;
  const auto &elements = m->gauge.tree.elements;
  // The exact size of the result: two counts, a kind for each element, then for each step the
  // variable's value and four doubles an element. With 2 elements and 10 steps that is 8 + 8 + 10
  // * (8 + 64) = 736 bytes.
  payload->reserve(8 + 4 * elements.size() + size_t(steps) * (8 + 32 * elements.size()));
  PutU32(payload, steps);
  PutU32(payload, uint32_t(elements.size()));
  for (const TreeElement &e : elements)
    PutU32(payload, e.record->kind);
  RunningGauge run;
  // Replaces any value the request gave for the swept variable among the others.
  vars[var] = from; // installed at the first step
  if (!InstallForManyFrames(*m, vars, "sweeping variable " + std::to_string(var), &run, error)) return false;
  std::vector<ElementDrive> drives;
  for (uint32_t k = 0; k < steps; ++k) {
    double v = SweepStep(from, to, steps, k);
    run.host.SetVar(var, v);
    // Not a number is let through here, so it shows up in the sweep's data at the step where it
    // occurs.
    if (!RunCallbacks(m->gauge, run, &drives, false, error, false)) return false;
    PutF64(payload, v);
    for (size_t i = 0; i < elements.size(); ++i) {
      double x, y;
      Shown(elements[i], drives[i], true, &x, &y);
      // A needle has one drive value, which takes the x place with 0 in y, so that each element
      // fills four doubles whatever its kind.
      bool needle = elements[i].record->kind == ElementKindNeedle;
      PutF64(payload, needle ? drives[i].needle : drives[i].x);
      PutF64(payload, needle ? 0.0 : drives[i].y);
      PutF64(payload, x), PutF64(payload, y);
    }
  }
  return TeardownGauge(&run, error);
}

bool InfoTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  ModuleInfo info;
  uint32_t position;
  // Position 0 is let through, as it asks for every gauge. This task reads the module through
  // GatherInfo and leaves the kept one alone.
  if (!DecodePosition(args[2], &position, error) || !GatherInfo(args[1], position, &info, error)) return false;
  PutU32(payload, uint32_t(info.sections.size()));
  for (const InfoRecord &r : info.sections)
    PutRecord(payload, r);
  return true;
}

// The floating-point state this worker began with, before any module code ran.
const FloatState &ProcessFloatState() {
  static const FloatState state = CurrentFloatState();
  return state;
}

// Bytes of stack between a check and the worker's frames above it, which
// nothing writes while the check runs: module code that writes up past the
// guard of its own calls (checked_call.h) meets this one before the frames
// that the worker's next request runs on.
constexpr size_t CheckGuardWords = 1024; // 8 KiB
constexpr uint64_t CheckGuardPattern = 0x5A5A5A5A5A5A5A5Aull;

// Runs `check` below that guard; `guard_whole` says whether it was left whole.
__attribute__((noinline)) CheckLevel GuardedCheck(const ConformanceCheck &check, const std::string &path, size_t gauge,
                                                  std::string *reason, bool *guard_whole) {
  uint64_t guard[CheckGuardWords];
  for (uint64_t &word : guard)
    word = CheckGuardPattern;
  __asm__ volatile("" : : "r"(guard) : "memory");
  const CheckLevel level = check.run(path, gauge, reason);
  __asm__ volatile("" : : "r"(guard) : "memory");
  uint64_t differs = 0;
  for (uint64_t word : guard)
    differs |= word ^ CheckGuardPattern;
  *guard_whole = differs == 0;
  return level;
}

// The first byte of a passed check's result: whether the worker may serve
// the module's next check, the check having left the process as it found
// it (worker_state.h).
constexpr char WorkerReusable = '+', WorkerSpent = '-';

// One check, `name`, of the module at `path` (and of its gauge at `position`).
bool CheckTask(const std::string &name, const std::string &path, uint32_t position, std::string *payload,
               std::string *error) {
  const ConformanceCheck *check = FindCheck(name);
  if (!check) return *error = "no check named " + name, false;
  // A failure is the reply's message; a warning's reason follows the mark.
  std::string reason;
  // Each check starts from the state a fresh worker starts from.
  RestoreFloatState(ProcessFloatState());
  const ProcessContents before = CurrentProcessContents();
  bool guard_whole = false;
  CheckLevel level = GuardedCheck(*check, path, position ? position - 1 : 0, &reason, &guard_whole);
  if (level == CheckLevel::Fail) return *error = reason, false;
  const bool as_found = guard_whole && CurrentProcessContents() == before;
  *payload = as_found ? WorkerReusable : WorkerSpent;
  if (level == CheckLevel::Warn) *payload += reason;
  return true;
}

// The checks named after the module and the gauge, one after another, each
// result a part of the answer, for as long as each passes and leaves the
// worker as it found it; the last one run (the last named, or the first
// that fails or spends the worker) ends the answer.
bool ChecksTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  uint32_t position;
  if (!DecodePosition(args[2], &position, error)) return false;
  for (size_t k = 3;; ++k) {
    if (!CheckTask(args[k], args[1], position, payload, error)) return false;
    if (k + 1 == args.size() || (*payload)[0] == WorkerSpent) return true;
    SendReplyPart(*payload);
  }
}

// Takes the request by value and appends to that copy, in order of variable number, after the
// task's fixed arguments.
std::vector<std::string> WithVars(std::vector<std::string> request, const std::map<uint32_t, double> &vars) {
  for (const auto &[id, value] : vars)
    request.push_back(EncodeVar(id, value));
  return request;
}

} // namespace

WorkerReply RenderInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                           const std::map<uint32_t, double> &vars, RgbImage *out) {
  WorkerReply reply = worker.Run(WithVars({TaskRender, module, std::to_string(gauge)}, vars));
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  // Bounds the product below: 32768 * 32768 * 3 is 3221225472, which fits even in 32 unsigned
  // bits, and each side fits an int.
  constexpr uint32_t MaxSide = 1u << 15;
  uint32_t w = in.U32(), h = in.U32();
  // The bytes left must be exactly the pixels, so a short or overlong reply is refused before
  // `out` is touched.
  if (!in.ok || !w || !h || w > MaxSide || h > MaxSide || in.data.size() - in.at != size_t(w) * h * 3)
    return Garbled(reply, module);
  out->width = int(w), out->height = int(h);
  out->rgb.assign(in.data.begin() + long(in.at), in.data.end());
  return reply;
}

WorkerReply RenderPngInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                              const std::map<uint32_t, double> &vars, std::string *png) {
  WorkerReply reply = worker.Run(WithVars({TaskRenderPng, module, std::to_string(gauge)}, vars));
  if (reply.status != WorkerReply::Done) return reply;
  // A PNG signature and its first chunk, IHDR.
  static const char Signature[] = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR";
  // Taken from the array's size, less its closing NUL, because the text has zeros inside it and a
  // string length would stop at the first. It comes to 16.
  constexpr size_t SignatureBytes = sizeof Signature - 1;
  if (reply.payload.size() <= SignatureBytes || reply.payload.compare(0, SignatureBytes, Signature, SignatureBytes))
    return Garbled(reply, module);
  *png = std::move(reply.payload);
  // A moved-from string may hold anything, so it is emptied to keep the picture out of the
  // returned reply.
  reply.payload.clear();
  return reply;
}

WorkerReply InfoInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge, ModuleInfo *out) {
  WorkerReply reply = worker.Run({TaskInfo, module, std::to_string(gauge)});
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  // Decoded straight into `out`, which may therefore hold part of a result when the reply turns
  // out garbled; use it only on Done.
  out->sections.clear();
  for (uint32_t n = in.U32(); in.ok && n; --n) {
    out->sections.emplace_back();
    if (!GetRecord(in, &out->sections.back())) break;
  }
  // Bytes left over count as garbled too, which also reveals a writer and a reader that no longer
  // agree.
  if (!in.ok || in.at != in.data.size()) return Garbled(reply, module);
  return reply;
}

std::vector<CheckReply> ChecksInWorker(ModuleWorker &worker, const std::vector<std::string> &checks,
                                       const std::string &module, uint32_t gauge) {
  std::vector<std::string> request = {TaskChecks, module, std::to_string(gauge)};
  request.insert(request.end(), checks.begin(), checks.end());
  std::vector<CheckReply> replies;
  for (WorkerReply reply = worker.Run(request);; reply = worker.Next()) {
    CheckReply &r = replies.emplace_back();
    r.reply = std::move(reply);
    if (r.reply.status == WorkerReply::Done) {
      const std::string &payload = r.reply.payload;
      if (payload.empty() || (payload[0] != WorkerReusable && payload[0] != WorkerSpent))
        r.reply = Garbled(r.reply, module);
      else
        r.reusable = payload[0] == WorkerReusable, r.reply.payload.erase(0, 1);
    }
    // A worker that would go on past the checks asked for, or after one
    // that spent it, is not one to keep.
    const bool more = r.reply.more && r.reusable;
    if (!more || replies.size() == checks.size()) {
      if (r.reply.more) r.reusable = false;
      r.reply.more = false;
      return replies;
    }
  }
}

namespace {

// A check that runs no module code, in this process: it reads the file as
// data alone (checks.h). What it cannot do is its failure.
CheckLevel CheckHere(const ConformanceCheck &check, const std::string &module, std::string *reason) {
  try {
    return check.run(module, 0, reason);
  } catch (const std::exception &e) {
    *reason = e.what();
    return CheckLevel::Fail;
  }
}

// One check of a module: of one of its gauges, or of the module itself.
struct CheckItem {
  const ConformanceCheck *check;
  uint32_t position; // of the gauge; 0 for a check of the module
  std::string name;  // of the gauge
};

// Every check of one module, as ValidateInWorkers runs them.
//
// The worker a check that runs module code goes to: one for each gauge's
// checks, so that no gauge's check runs where another gauge's code ran; the
// module's own checks run no gauge's code and go to the first gauge's. A
// worker is kept only while every check in it passed and left it as it
// found it, so that each check meets the module loaded afresh in a process
// as a fresh worker's. The checks that go to one worker one after another
// are asked for together, and it answers each in turn.
class ModuleValidation {
public:
  ModuleValidation(const std::string &module, uint32_t timeout_ms, const std::vector<ListedGauge> &gauges, bool several)
      : module_(module), timeout_ms_(timeout_ms), several_(several),
        module_checks_worker_(gauges.empty() ? 1 : gauges.front().position) {
    for (const ConformanceCheck &check : ConformanceChecks()) {
      if (!check.per_gauge) {
        items_.push_back({&check, 0, ""});
        continue;
      }
      for (const ListedGauge &g : gauges)
        items_.push_back({&check, g.position, g.name});
    }
  }

  std::vector<CheckVerdict> Run() {
    for (size_t i = 0; i < items_.size();) {
      const CheckItem &item = items_[i];
      if (NotRun(item)) {
        Record(item, CheckLevel::Fail, "not run: " + hung_note_[item.check->runs & module_hung_ ? 0 : item.position],
               CheckVerdict::NotRun);
        ++i;
      } else if (item.check->runs == RunsNoCode) {
        std::string reason;
        const CheckLevel level = CheckHere(*item.check, module_, &reason);
        Record(item, level, reason, CheckVerdict::Module);
        ++i;
      } else {
        i = RunInWorker(i);
      }
    }
    return std::move(verdicts_);
  }

private:
  // Once module code has hung, the checks that would run it again are not run.
  bool NotRun(const CheckItem &item) { return item.check->runs & (module_hung_ | gauge_hung_[item.position]); }
  uint32_t WorkerOf(const CheckItem &item) const { return item.position ? item.position : module_checks_worker_; }

  // Runs the checks from items_[first] on that go to its worker, one after
  // another, for as long as the worker may serve the next; returns the
  // index of the first not answered.
  size_t RunInWorker(size_t first) {
    const uint32_t key = WorkerOf(items_[first]);
    std::vector<std::string> names;
    for (size_t k = first;
         k < items_.size() && items_[k].check->runs != RunsNoCode && WorkerOf(items_[k]) == key && !NotRun(items_[k]);
         ++k)
      names.push_back(items_[k].check->name);
    std::unique_ptr<ModuleWorker> &worker = workers_[key];
    if (!worker) worker = std::make_unique<ModuleWorker>(module_, timeout_ms_);
    const std::vector<CheckReply> replies = ChecksInWorker(*worker, names, module_, key);
    if (!replies.back().reusable) worker.reset();
    size_t next = first;
    for (const CheckReply &r : replies) {
      const CheckItem &item = items_[next++];
      const WorkerReply &reply = r.reply;
      if (reply.status == WorkerReply::Done) {
        Record(item, reply.payload.empty() ? CheckLevel::Pass : CheckLevel::Warn, reply.payload, CheckVerdict::Module);
        continue;
      }
      Record(item, CheckLevel::Fail, reply.message,
             reply.status == WorkerReply::HostFailed ? CheckVerdict::HostFailed : CheckVerdict::Module);
      if (reply.hung) NoteHang(item, reply.activity);
    }
    return next;
  }

  // The code `activity` names hung in `item`: the library entry for every
  // gauge, a gauge's own code for that gauge.
  void NoteHang(const CheckItem &item, const std::string &activity) {
    constexpr uint32_t ModuleWide = RunsLibraryEntry | RunsInitRoutine;
    const uint32_t code = ModuleCodeOf(activity);
    const uint32_t owner = code & ModuleWide ? 0 : item.position;
    (owner ? gauge_hung_[owner] : module_hung_) |= code;
    hung_note_[owner] = activity + " did not return (see " + item.check->name + ")";
  }

  void Record(const CheckItem &item, CheckLevel level, std::string reason, CheckVerdict::Cause cause) {
    if (reason.rfind(module_ + ": ", 0) == 0) reason.erase(0, module_.size() + 2);
    verdicts_.push_back({.check = item.check->name,
                         .level = level,
                         .reason = reason,
                         .gauge = item.position,
                         .name = item.name,
                         .several = several_,
                         .cause = cause});
  }

  const std::string &module_;
  const uint32_t timeout_ms_;
  const bool several_;
  const uint32_t module_checks_worker_;
  std::vector<CheckItem> items_;              // in the order of the verdicts
  uint32_t module_hung_ = RunsNoCode;         // module-wide code that has hung
  std::map<uint32_t, uint32_t> gauge_hung_;   // by gauge: its code that has hung
  std::map<uint32_t, std::string> hung_note_; // by gauge (0: the module): what hung, and where
  std::map<uint32_t, std::unique_ptr<ModuleWorker>> workers_;
  std::vector<CheckVerdict> verdicts_;
};

} // namespace

std::vector<CheckVerdict> ValidateInWorkers(const std::string &module, uint32_t timeout_ms, uint32_t only) {
  std::vector<ListedGauge> gauges;
  std::string unread;
  if (!ListModuleGauges(module, &gauges, &unread)) gauges = {{.position = 1, .name = ""}};
  const bool several = gauges.size() > 1;
  if (only) {
    if (only > gauges.size()) return {};
    gauges = {gauges[only - 1]};
  }
  return ModuleValidation(module, timeout_ms, gauges, several).Run();
}

WorkerReply DescribeInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge,
                             const std::map<uint32_t, double> &vars, GaugeSummary *out) {
  WorkerReply reply = worker.Run(WithVars({TaskDescribe, module, std::to_string(gauge)}, vars));
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  out->name = in.Text();
  out->variables.clear();
  for (uint32_t n = in.U32(); in.ok && n; --n) {
    // The braces matter: they evaluate their items from left to right, so the reads follow the
    // payload's order. Function arguments in parentheses would have no such order.
    GaugeVariable v{in.U32(), in.F64(), in.F64(), in.U32() != 0, {}};
    for (uint32_t k = in.U32(); in.ok && k; --k) {
      VariableSwitch sw{in.F64(), in.U32() != 0, {}};
      for (uint32_t e = in.U32(); in.ok && e; --e)
        sw.enables.push_back(in.U32());
      v.switches.push_back(sw);
    }
    out->variables.push_back(v);
  }
  if (!in.ok || in.at != in.data.size()) return Garbled(reply, module);
  return reply;
}

WorkerReply SweepInWorker(ModuleWorker &worker, const std::string &module, uint32_t gauge, uint32_t var, double from,
                          double to, uint32_t steps, const std::map<uint32_t, double> &vars, Sweep *out) {
  // The order fixes the indices SweepTask reads: gauge at 2, variable at 3, ends at 4 and 5, steps
  // at 6, other variables from 7. The ends go as bits, so the worker sweeps between exactly these
  // values.
  WorkerReply reply = worker.Run(WithVars({TaskSweep, module, std::to_string(gauge), std::to_string(var),
                                           EncodeDouble(from), EncodeDouble(to), std::to_string(steps)},
                                          vars));
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  uint32_t n = in.U32(), count = in.U32();
  // The whole size is checked here, so the loops below need no test of their own. With 2 elements
  // and 3 steps, 4 * 2 + 3 * (8 + 64) = 224 bytes must follow the two counts.
  if (!in.ok || n != steps || in.data.size() - in.at != 4 * size_t(count) + size_t(n) * (8 + 32 * size_t(count)))
    return Garbled(reply, module);
  out->values.clear();
  // Fresh elements, so that the values pushed below do not follow those of an earlier sweep.
  out->elements.assign(count, SweptElement{});
  for (uint32_t i = 0; i < count; ++i)
    out->elements[i].index = i, out->elements[i].kind = in.U32();
  for (uint32_t k = 0; k < n; ++k) {
    out->values.push_back(in.F64());
    for (SweptElement &e : out->elements) {
      e.drive_x.push_back(in.F64());
      e.drive_y.push_back(in.F64());
      e.shown_x.push_back(in.F64());
      e.shown_y.push_back(in.F64());
    }
  }
  return reply;
}

FileStamp StampOf(const std::string &path) {
  // Opened for no access and shared every way: a build writing it is not held up.
  HANDLE file = CreateFileW(WidePath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened, for whatever reason, gets the same zero stamp as one that is not
  // there.
  if (file == INVALID_HANDLE_VALUE) return {};
  BY_HANDLE_FILE_INFORMATION i;
  const bool known = GetFileInformationByHandle(file, &i);
  // Closed before the result is looked at, so the handle is released on both ways out.
  CloseHandle(file);
  if (!known) return {};
  // Widened before the shift, since a DWORD has only 32 bits: high 1 and low 5 give 4294967301.
  auto wide = [](DWORD high, DWORD low) { return uint64_t(high) << 32 | low; };
  return {.write_time = wide(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime),
          .size = wide(i.nFileSizeHigh, i.nFileSizeLow),
          .file_index = wide(i.nFileIndexHigh, i.nFileIndexLow),
          .volume = i.dwVolumeSerialNumber};
}

bool RunGaugeTask(const std::vector<std::string> &request, std::string *payload, std::string *error) {
  ProcessFloatState(); // taken before the first task runs any module code
  if (request.size() >= 3 && request[0] == TaskRender) return RenderTask(request, payload, error);
  if (request.size() >= 3 && request[0] == TaskRenderPng) return RenderPngTask(request, payload, error);
  if (request.size() == 3 && request[0] == TaskInfo) return InfoTask(request, payload, error);
  if (request.size() >= 4 && request[0] == TaskChecks) return ChecksTask(request, payload, error);
  if (request.size() >= 3 && request[0] == TaskDescribe) return DescribeTask(request, payload, error);
  if (request.size() >= 7 && request[0] == TaskSweep) return SweepTask(request, payload, error);
  *error = "gaugehost's worker has no such task";
  return false;
}
