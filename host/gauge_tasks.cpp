/*
 * Carries gauge work to a worker child and its result back as bytes. On the parent side, the
 * InWorker functions build a request of strings, the task word first, pass it to the worker and,
 * for a render or info request, decode the payload of a Done reply. On the child side,
 * RunGaugeTask picks the task by that word and the argument count. The byte stream has no tags, so
 * the Put functions and the Reader calls must keep the same order.
 */
#include "gauge_tasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "checks.h"
#include "gauge_loader.h"

namespace {

constexpr const char *TaskRender = "render", *TaskInfo = "info", *TaskCheck = "check";

// A host variable as a request argument: its number and the bits of its
// value in hex, so that every double (not-a-number included) goes across
// unchanged.
std::string EncodeVar(uint32_t id, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  char text[40];
  // Variable 7 at 1.0 becomes "7:3FF0000000000000". The longest text is 10 digits, a colon and 16
  // hex digits, which fits with its ending null.
  std::snprintf(text, sizeof text, "%u:%016llX", unsigned(id), static_cast<unsigned long long>(bits));
  return text;
}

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
// The length goes first, so the text may hold any byte, a null included.
void PutText(std::string *out, const std::string &s) {
  PutU32(out, uint32_t(s.size()));
  *out += s;
}

// Reads what PutU32 and PutText wrote. It refers to the caller's string, which must outlive it.
// `at` never passes the end, so size less `at` cannot wrap, and `ok` stays false after the first
// short read, so one test can cover several reads.
struct Reader {
  const std::string &data;
  size_t at = 0;
  bool ok = true;
  uint32_t U32() {
    uint32_t v = 0;
    if (data.size() - at < 4) return ok = false, 0;
    memcpy(&v, data.data() + at, 4);
    at += 4;
    return v;
  }
  std::string Text() {
    uint32_t n = U32();
    // `ok` is tested because a failed U32 gives 0, which would otherwise pass for an empty text.
    if (!ok || data.size() - at < n) return ok = false, std::string();
    std::string s = data.substr(at, n);
    at += n;
    return s;
  }
};

void PutRecord(std::string *out, const InfoRecord &r) {
  PutText(out, r.name);
  PutU32(out, uint32_t(r.fields.size()));
  for (const auto &[name, value] : r.fields)
    PutText(out, name), PutText(out, value);
  PutU32(out, uint32_t(r.children.size()));
  for (const InfoRecord &c : r.children)
    PutRecord(out, c);
}

// Reads in PutRecord's order: name, fields, then children, depth first. MaxDepth bounds the
// recursion whatever the bytes say.
bool GetRecord(Reader &in, InfoRecord *r, int depth = 0) {
  constexpr int MaxDepth = 64;
  r->name = in.Text();
  // Testing `in.ok` each round ends a huge false count at the first short read.
  for (uint32_t n = in.U32(); in.ok && n; --n) {
    std::string name = in.Text();
    r->fields.push_back({name, in.Text()});
  }
  for (uint32_t n = in.U32(); in.ok && n && depth < MaxDepth; --n) {
    r->children.emplace_back();
    if (!GetRecord(in, &r->children.back(), depth + 1)) return false;
  }
  return in.ok;
}

// A Done reply whose result does not decode is the child's fault too.
WorkerReply Garbled(WorkerReply reply, const std::string &module) {
  reply.status = WorkerReply::Faulted;
  reply.message = module + ": garbled gaugehost's result channel";
  return reply;
}

bool RenderTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  std::map<uint32_t, double> vars;
  for (size_t i = 2; i < args.size(); ++i) {
    uint32_t id;
    double value;
    if (!DecodeVar(args[i], &id, &value)) return *error = "bad variable in request", false;
    // When an id is repeated, the last value wins.
    vars[id] = value;
  }
  OpenedGauge gauge;
  if (!OpenGauge(args[1], &gauge, error)) return false;
  std::vector<Bitmap> bitmaps;
  if (!LoadElementBitmaps(gauge, &bitmaps, error)) return false;
  RunningGauge run;
  bool any_nan = false;
  for (const auto &[id, value] : vars) {
    // Variables are set before InstallGauge, so they are in place when installation begins.
    run.host.SetVar(id, value);
    any_nan = any_nan || std::isnan(value);
  }
  if (!InstallGauge(gauge, &run, error)) return false;
  std::vector<ElementDrive> drives;
  // With every variable a number, a callback that gives not a number is at fault.
  if (!RunCallbacks(gauge, run, &drives, !any_nan, error)) return false;
  RgbImage image;
  if (!RenderGauge(gauge.tree, bitmaps, drives, &image, error)) return false;
  if (!TeardownGauge(&run, error)) return false;
  // Written only once teardown has succeeded, so a failure at any earlier step leaves the payload
  // without an image.
  PutU32(payload, uint32_t(image.width));
  PutU32(payload, uint32_t(image.height));
  payload->append(reinterpret_cast<const char *>(image.rgb.data()), image.rgb.size());
  return true;
}

bool InfoTask(const std::vector<std::string> &args, std::string *payload, std::string *error) {
  ModuleInfo info;
  if (!GatherInfo(args[1], &info, error)) return false;
  PutU32(payload, uint32_t(info.sections.size()));
  for (const InfoRecord &r : info.sections)
    PutRecord(payload, r);
  return true;
}

// Writes no payload: the outcome is the returned bool and the reason in `error`.
bool CheckTask(const std::vector<std::string> &args, std::string *, std::string *error) {
  const ConformanceCheck *check = FindCheck(args[1]);
  if (!check) return *error = "no check named " + args[1], false;
  return check->run(args[2], error);
}

} // namespace

WorkerReply RenderInWorker(ModuleWorker &worker, const std::string &module, const std::map<uint32_t, double> &vars,
                           RgbImage *out) {
  std::vector<std::string> request = {TaskRender, module};
  for (const auto &[id, value] : vars)
    request.push_back(EncodeVar(id, value));
  WorkerReply reply = worker.Run(request);
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  constexpr uint32_t MaxSide = 1u << 15;
  uint32_t w = in.U32(), h = in.U32();
  // With both sides at most 32768, the product is at most 3221225472, which fits even 32 bits. A 2
  // by 3 image must have exactly 18 bytes after its two sizes. `out` is changed only after this
  // test.
  if (!in.ok || !w || !h || w > MaxSide || h > MaxSide || in.data.size() - in.at != size_t(w) * h * 3)
    return Garbled(reply, module);
  out->width = int(w), out->height = int(h);
  out->rgb.assign(in.data.begin() + long(in.at), in.data.end());
  return reply;
}

WorkerReply InfoInWorker(ModuleWorker &worker, const std::string &module, ModuleInfo *out) {
  WorkerReply reply = worker.Run({TaskInfo, module});
  if (reply.status != WorkerReply::Done) return reply;
  Reader in{reply.payload};
  out->sections.clear();
  for (uint32_t n = in.U32(); in.ok && n; --n) {
    out->sections.emplace_back();
    if (!GetRecord(in, &out->sections.back())) break;
  }
  // Bytes left over count as garbled too. `out` may then hold some records, so it is to be used
  // only on Done.
  if (!in.ok || in.at != in.data.size()) return Garbled(reply, module);
  return reply;
}

WorkerReply CheckInWorker(ModuleWorker &worker, const std::string &check, const std::string &module) {
  return worker.Run({TaskCheck, check, module});
}

// The size tests guard the tasks' indexing of their arguments. A render may come with no
// variables, so it needs only two strings or more.
bool RunGaugeTask(const std::vector<std::string> &request, std::string *payload, std::string *error) {
  if (request.size() >= 2 && request[0] == TaskRender) return RenderTask(request, payload, error);
  if (request.size() == 2 && request[0] == TaskInfo) return InfoTask(request, payload, error);
  if (request.size() == 3 && request[0] == TaskCheck) return CheckTask(request, payload, error);
  *error = "gaugehost's worker has no such task";
  return false;
}
