#include "workbench.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "gauge_tasks.h"
#include "host_variables.h"
#include "info.h"
#include "kept_findings.h"
#include "lane.h"
#include "mapped_image.h"
#include "module_gauges.h"
#include "module_text.h"
#include "page_resources.h"
#include "record_tree.h"
#include "records.h"
#include "request_checks.h"
#include "validation_report.h"
#include "variable_id.h"
#include "worker_pool.h"

using nlohmann::ordered_json;

namespace {

constexpr auto WatchInterval = std::chrono::milliseconds(200);
constexpr const char *JsonType = "application/json", *PngType = "image/png", *PixelsType = "application/octet-stream";
constexpr int ServerErrorStatus = 500; // an answer that could not be made
constexpr int BadGatewayStatus = 502;  // the module failed its worker
constexpr int BusyStatus = 503;
// Calls that may wait for a module's worker while one runs, and checks
// that may wait while one runs; more are answered BusyStatus.
constexpr size_t MaxWaitingCalls = 8, MaxWaitingChecks = 2;
// Modules whose requests run at once, each on the threads of its two lanes;
// a request of one more waits (503) until one is done.
constexpr size_t MostBusyModules = 128;

// The page's files, from this program's resources.
const struct {
  const char *path;
  int resource;
  const char *type;
} PageFiles[] = {
    {"/", PAGE_INDEX_HTML, "text/html; charset=utf-8"},
    {"/app.js", PAGE_APP_JS, "text/javascript; charset=utf-8"},
    {"/style.css", PAGE_STYLE_CSS, "text/css; charset=utf-8"},
    {"/dygraph.min.js", PAGE_DYGRAPH_JS, "text/javascript; charset=utf-8"},
    {"/dygraph.min.css", PAGE_DYGRAPH_CSS, "text/css; charset=utf-8"},
    {"/favicon.svg", PAGE_FAVICON_SVG, "image/svg+xml"},
    {"/numbers.js", PAGE_NUMBERS_JS, "text/javascript; charset=utf-8"},
    {"/dom.js", PAGE_DOM_JS, "text/javascript; charset=utf-8"},
    {"/address.js", PAGE_ADDRESS_JS, "text/javascript; charset=utf-8"},
    {"/cards.js", PAGE_CARDS_JS, "text/javascript; charset=utf-8"},
    {"/pictures.js", PAGE_PICTURES_JS, "text/javascript; charset=utf-8"},
    {"/sliders.js", PAGE_SLIDERS_JS, "text/javascript; charset=utf-8"},
    {"/plots.js", PAGE_PLOTS_JS, "text/javascript; charset=utf-8"},
    {"/checks.js", PAGE_CHECKS_JS, "text/javascript; charset=utf-8"},
    {"/replay.js", PAGE_REPLAY_JS, "text/javascript; charset=utf-8"},
    {"/view.js", PAGE_VIEW_JS, "text/javascript; charset=utf-8"},
};

std::string PageResource(int id) {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10)); // RT_RCDATA
  if (!found) return "";
  const char *data = static_cast<const char *>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

// A double for JSON: numbers bare, the others as text.
ordered_json Number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// The range a variable's slider spans until the worker has found its own.
constexpr double DefaultLow = 0, DefaultHigh = 100;

// What a module's file says of its gauge, read as data: no module code runs,
// so a module that hangs or crashes in its code still has its name and the
// variables its elements' slots name.
struct GaugeRecords {
  std::string name;
  std::vector<uint32_t> slot_ids; // SlotVariables of its tree
};

// Of every gauge the file's gauge_table lists; a file whose table cannot
// be read has one gauge, with no records, and its worker says why. A gauge
// whose tree cannot be read keeps its name alone.
// `content` names the bytes read, or none when the file could not be read.
std::vector<GaugeRecords> ReadRecords(const std::string &path, std::optional<ContentKey> *content) {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  std::string error;
  content->reset();
  if (!ReadFileBytes(path, &file, &error)) return {GaugeRecords()};
  *content = KeyOf(file);
  if (!ParsePeFile(file, &pe, &error) || !image.Map(file, pe, &error) || !image.linkage()) return {GaugeRecords()};
  const ImageMap map(image.base(), pe);
  std::vector<GaugeHeader *> headers;
  if (!map.Holds(image.linkage(), sizeof(LinkageRecord)) || !ReadGaugeTable(image.linkage(), map, &headers, &error))
    return {GaugeRecords()};
  std::vector<GaugeRecords> gauges;
  for (size_t i = 0; i < headers.size(); ++i) {
    GaugeTree tree;
    if (ReadGaugeTree(image.linkage(), image.import_table(), map, &tree, &error, i))
      gauges.push_back({tree.name, SlotVariables(tree)});
    else
      gauges.push_back({ReadGaugeName(*headers[i], map, &tree.name, &error) ? tree.name : "", {}});
  }
  return gauges;
}

// A worker's message names its module first, "PATH: ...": without it, and
// with it again, for what copies of a build share.
constexpr char NameEnd[] = ": ";
std::string Unnamed(const std::string &path, const std::string &message) {
  const std::string name = path + NameEnd;
  return message.rfind(name, 0) == 0 ? NameEnd + message.substr(name.size()) : message;
}
std::string Named(const std::string &path, const std::string &unnamed) {
  return unnamed.rfind(NameEnd, 0) == 0 ? path + unnamed : unnamed;
}

// A one-line answer. Its text may quote a module's name or a request's
// bytes: it goes out as UTF-8 with every control character written out, so
// that no answer can steer a terminal it is printed on.
HttpReply Text(int status, const std::string &text) {
  return {status, "text/plain; charset=utf-8", ShownText(text) + "\n"};
}
HttpReply Json(const ordered_json &j) { return {200, JsonType, j.dump() + "\n"}; }
HttpReply Refused(const Refusal &r) { return Text(r.status, r.reason); }
// An answer that could not be made (say, text that JSON cannot carry): that
// request's 500, in one line; the server goes on.
HttpReply Unanswerable(const std::exception &e) {
  return Text(ServerErrorStatus, std::string("cannot answer: ") + e.what());
}

} // namespace

// What the card of one gauge shows beside its records, under its module's
// `kept_mutex`. Each gauge's faults are its own: another gauge's success
// clears none of them.
struct GaugeState {
  uint32_t described_version = 0; // the build its ranges were looked for in; 0: none yet
  GaugeSummary summary;           // of that build
  std::string load_error;         // that build cannot be used: why, until its file changes
  std::string probe_fault;        // its ranges' search crashed or hung: why, for that build
  std::string fault;              // the last request that ran its code crashed or hung it
  uint64_t fault_order = 0;       // the order in which that request was asked
};

struct Workbench::Module {
  Module(std::string path_, std::string stem_, LaneThreads &threads)
      : path(std::move(path_)), stem(std::move(stem_)), seat(path, WorkerSeat::Keeps),
        checks_seat(path, WorkerSeat::Lends), calls(MaxWaitingCalls, threads, this),
        checks(MaxWaitingChecks, threads, this) {}
  const std::string path, stem;
  FileStamp stamp; // the watcher's alone, once it runs
  std::atomic<uint32_t> version{1};
  std::atomic<uint64_t> asked{0}; // requests asked of it so far: each one's order
  WorkerSeat seat, checks_seat;
  uint32_t worker_version = 0; // the build its worker has read; only while `seat` is leased
  // What /api/gauges shows, under `kept_mutex` (never held across a worker call):
  std::mutex kept_mutex;
  std::optional<ContentKey> content; // of the latest build read as data; none when it could not be read
  std::vector<GaugeRecords> records; // of each gauge of that build
  std::vector<GaugeState> gauges;    // of each gauge of that build
  // Last, so that their threads end before the rest goes.
  Lane calls, checks;
};

struct Workbench::State {
  explicit State(const WorkbenchOptions &o)
      : options(o), threads(MostBusyModules), pool(o.workers, std::chrono::milliseconds(o.idle_ms), o.timeout_ms) {}
  const WorkbenchOptions options;
  LaneThreads threads;
  WorkerPool pool;
  KeptFindings kept;
  std::vector<std::unique_ptr<Module>> modules;
  std::atomic<bool> stop{false};
  std::thread watcher;

  Module *Find(const std::map<std::string, std::string> &query) {
    auto it = query.find("module");
    if (it == query.end()) return nullptr;
    for (auto &m : modules)
      if (m->stem == it->second) return m.get();
    return nullptr;
  }

  // The module's worker for one request, started afresh for a new build;
  // none, with a one-line reason, when every worker is busy.
  WorkerPool::Lease Worker(Module &m, std::string *why) {
    WorkerPool::Lease lease = pool.Take(m.seat, why);
    if (!lease) return lease;
    const uint32_t version = m.version;
    if (m.worker_version != version) {
      lease.Renew();
      m.worker_version = version;
    }
    return lease;
  }

  // Brings gauge `gauge`'s ranges up to its file's build: those kept for
  // the build's contents, else found by the module's worker. Only that
  // gauge's own search is waited for.
  void Describe(Module &m, WorkerPool::Lease &lease, uint32_t gauge, uint64_t order) {
    uint32_t version;
    std::optional<ContentKey> content;
    {
      std::lock_guard<std::mutex> lock(m.kept_mutex);
      version = m.version;
      if (gauge > m.gauges.size() || m.gauges[gauge - 1].described_version == version) return;
      content = m.content;
    }
    std::optional<FoundRanges> found = content ? kept.Ranges(*content, gauge) : std::nullopt;
    if (!found) {
      found.emplace();
      WorkerReply reply = DescribeInWorker(lease.worker(), m.path, gauge, {}, &found->summary);
      // gaugehost's own failure (no worker) finds nothing: the next request looks again.
      if (reply.status == WorkerReply::HostFailed) return;
      // Kept without the module's path, which a copy of the build does not share.
      if (reply.status == WorkerReply::Faulted) found->fault = Unnamed(m.path, reply.message);
      if (reply.status == WorkerReply::Failed) found->load_error = Unnamed(m.path, reply.message);
      if (content) kept.KeepRanges(*content, gauge, *found);
    }
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    if (gauge > m.gauges.size() || m.version != version) return; // a newer build came meanwhile
    GaugeState &g = m.gauges[gauge - 1];
    g.described_version = version;
    g.summary = std::move(found->summary);
    g.load_error = Named(m.path, found->load_error);
    // A search that crashed or hung says so on the card until a request
    // that runs the gauge's callbacks succeeds, and beside its sliders for
    // as long as the build lasts.
    g.probe_fault = Named(m.path, found->fault);
    g.fault = g.probe_fault;
    g.fault_order = order;
  }

  // Keeps the outcome of the request asked `order`th on the card of gauge
  // `gauge` (0: of every gauge). Only a request that ran the gauge's
  // callbacks (`ran_callbacks`) clears a fault: one that ran less of its
  // code says nothing of where it crashed or hung; nor does one asked
  // before the request that faulted (a picture of values left behind).
  void Note(Module &m, uint32_t gauge, const WorkerReply &reply, bool ran_callbacks, uint64_t order) {
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    for (size_t i = 0; i < m.gauges.size(); ++i) {
      GaugeState &g = m.gauges[i];
      if ((gauge && i + 1 != gauge) || order < g.fault_order) continue;
      if (reply.status == WorkerReply::Faulted) {
        g.fault = reply.message;
        g.fault_order = order;
      } else if (reply.status == WorkerReply::Done && ran_callbacks) {
        g.fault.clear();
      }
    }
  }

  static ordered_json VariableJson(const GaugeVariable &v, bool element, bool found) {
    const HostVariable *known = FindHostVariable(v.id);
    ordered_json switches = ordered_json::array();
    for (const VariableSwitch &sw : v.switches)
      switches.push_back({{"at", Number(sw.at)}, {"above", sw.above}, {"enables", sw.enables}});
    return {{"id", v.id},
            {"label", HostVariableLabel(v.id)},
            {"unit", known ? known->unit : ""},
            {"note", known ? known->note : ""},
            {"plain_unit", known ? known->plain_unit : ""},
            {"per_plain", known ? known->per_plain : 1.0},
            {"min", Number(v.low)},
            {"max", Number(v.high)},
            {"changes", v.changes},
            {"switches", switches},
            {"element", element},
            {"range", found ? "found" : "not found"}};
  }

  // The card of gauge `index` (from 0) of the module; under m.kept_mutex.
  static ordered_json Card(Module &m, size_t index) {
    const GaugeRecords &records = m.records[index];
    const GaugeState &state = m.gauges[index];
    const GaugeSummary &summary = state.summary;
    const std::vector<uint32_t> &slots = records.slot_ids;
    auto in_slots = [&slots](uint32_t id) { return std::find(slots.begin(), slots.end(), id) != slots.end(); };
    std::vector<GaugeVariable> variables = summary.variables;
    std::vector<bool> found(variables.size(), true);
    // The records' variables the worker has not (yet) answered for get a default range.
    for (uint32_t id : slots) {
      auto same = [id](const GaugeVariable &v) { return v.id == id; };
      if (std::find_if(variables.begin(), variables.end(), same) != variables.end()) continue;
      variables.push_back({.id = id, .low = DefaultLow, .high = DefaultHigh, .changes = false, .switches = {}});
      found.push_back(false);
    }
    ordered_json vars = ordered_json::array();
    for (size_t i = 0; i < variables.size(); ++i)
      vars.push_back(VariableJson(variables[i], in_slots(variables[i].id), found[i]));
    std::sort(vars.begin(), vars.end(), [](const ordered_json &a, const ordered_json &b) { return a["id"] < b["id"]; });
    const std::string &error = !state.load_error.empty() ? state.load_error : state.fault;
    // Until the latest build's ranges are found, the card shows the build's before.
    const bool finding = state.described_version != m.version;
    const std::string &name = records.name.empty() ? summary.name : records.name;
    return {{"stem", m.stem},
            {"gauge", index + 1},
            {"gauges", m.records.size()},
            {"name", name},
            {"path", m.path},
            {"error", error},
            {"ranges_error", state.probe_fault},
            {"version", uint32_t(m.version)},
            {"ranges", finding ? "finding" : "found"},
            {"variables", vars}};
  }

  // Runs `task` on the module's worker, its gauge's ranges found first; a
  // request that finds every worker busy is refused, saying so.
  HttpReply WithWorker(Module &m, uint32_t gauge, uint64_t order,
                       const std::function<HttpReply(ModuleWorker &)> &task) {
    std::string why;
    WorkerPool::Lease lease = Worker(m, &why);
    if (!lease) return Text(BusyStatus, m.stem + ": " + why);
    size_t count;
    {
      std::lock_guard<std::mutex> lock(m.kept_mutex);
      count = m.gauges.size();
    }
    for (uint32_t g = gauge ? gauge : 1; g <= (gauge ? gauge : count); ++g)
      Describe(m, lease, g, order);
    return task(lease.worker());
  }

  HttpReply Render(Module &m, uint32_t gauge, const std::map<uint32_t, double> &vars, ModuleWorker &worker,
                   uint64_t order) {
    HttpReply out{200, PngType, ""};
    WorkerReply reply = RenderPngInWorker(worker, m.path, gauge, vars, &out.body);
    Note(m, gauge, reply, true, order);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return out;
  }

  // The frame /api/render draws, unencoded, for the page to paint at once:
  // its width and height as 32-bit little-endian words, then its rows from
  // the top, 4 bytes a pixel (red, green, blue, 255).
  HttpReply Pixels(Module &m, uint32_t gauge, const std::map<uint32_t, double> &vars, ModuleWorker &worker,
                   uint64_t order) {
    RgbImage image;
    WorkerReply reply = RenderInWorker(worker, m.path, gauge, vars, &image);
    Note(m, gauge, reply, true, order);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    constexpr size_t SizeBytes = 8, PixelBytes = 4;
    const size_t pixels = size_t(image.width) * size_t(image.height);
    HttpReply out{200, PixelsType, std::string(SizeBytes + pixels * PixelBytes, '\xff')};
    char *at = out.body.data();
    for (uint32_t side : {uint32_t(image.width), uint32_t(image.height)})
      for (int k = 0; k < 4; ++k)
        *at++ = char(side >> (8 * k));
    for (size_t i = 0; i < pixels; ++i, at += PixelBytes)
      memcpy(at, &image.rgb[3 * i], 3);
    return out;
  }

  static ordered_json SweptElementJson(const SweptElement &e) {
    auto list = [](const std::vector<double> &values) {
      ordered_json a = ordered_json::array();
      for (double v : values)
        a.push_back(Number(v));
      return a;
    };
    if (e.kind == ElementKindNeedle)
      return {{"index", e.index}, {"kind", "needle"}, {"drive", list(e.drive_x)}, {"angle", list(e.shown_x)}};
    return {{"index", e.index},           {"kind", "moving image"},     {"drive_x", list(e.drive_x)},
            {"drive_y", list(e.drive_y)}, {"shift_x", list(e.shown_x)}, {"shift_y", list(e.shown_y)}};
  }

  HttpReply SweepReply(Module &m, uint32_t gauge, const SweepRequest &request, const std::map<uint32_t, double> &vars,
                       ModuleWorker &worker, uint64_t order) {
    Sweep sweep;
    WorkerReply reply =
        SweepInWorker(worker, m.path, gauge, request.var, request.from, request.to, request.steps, vars, &sweep);
    Note(m, gauge, reply, true, order);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    ordered_json values = ordered_json::array(), elements = ordered_json::array();
    for (double v : sweep.values)
      values.push_back(Number(v));
    for (const SweptElement &e : sweep.elements)
      if (e.kind == ElementKindMovingImage || e.kind == ElementKindNeedle) elements.push_back(SweptElementJson(e));
    return Json(
        {{"module", m.stem}, {"gauge", gauge}, {"var", request.var}, {"values", values}, {"elements", elements}});
  }

  HttpReply InfoReply(Module &m, uint32_t gauge, ModuleWorker &worker, uint64_t order) {
    ModuleInfo info;
    WorkerReply reply = InfoInWorker(worker, m.path, gauge, &info);
    Note(m, gauge, reply, false, order);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return Json(InfoJson(info));
  }

  // The checks, kept for the build's contents once they all ran; they take
  // one of the workers kept alive while they run.
  HttpReply ValidateReply(Module &m, uint32_t gauge) {
    std::optional<ContentKey> content;
    {
      std::lock_guard<std::mutex> lock(m.kept_mutex);
      content = m.content;
    }
    std::optional<std::vector<CheckVerdict>> verdicts = content ? kept.Checks(*content, gauge) : std::nullopt;
    if (!verdicts) {
      std::string why;
      WorkerPool::Lease lease = pool.Take(m.checks_seat, &why);
      if (!lease) return Text(BusyStatus, m.stem + ": " + why);
      verdicts = ValidateInWorkers(m.path, options.timeout_ms, gauge);
      auto host_failed = [](const CheckVerdict &v) { return v.cause == CheckVerdict::HostFailed; };
      if (content && std::none_of(verdicts->begin(), verdicts->end(), host_failed))
        kept.KeepChecks(*content, gauge, *verdicts);
    }
    return Json(VerdictsJson({m.path, m.stem, *verdicts}));
  }

  HttpReply Gauges(const HttpCall &call) {
    if (auto bad = CheckParameterNames(call.query, {}, false)) return Refused(*bad);
    ordered_json gauges = ordered_json::array();
    for (auto &m : modules) {
      std::lock_guard<std::mutex> lock(m->kept_mutex);
      for (size_t i = 0; i < m->records.size(); ++i)
        gauges.push_back(Card(*m, i));
    }
    return Json({{"gauges", gauges}});
  }

  // Queues `work` on `lane`, in `line`; it runs only if the client still
  // waits. A job that waits for none before it runs at once, and asks
  // nothing: asking the network thread whether its client is still there
  // costs a round trip between threads on every frame.
  static void Queue(Lane &lane, const Module &m, HttpCall call, HttpRespond respond, std::function<HttpReply()> work,
                    Lane::Line line = Lane::Ordinary) {
    auto client_waits = std::move(call.client_waits);
    auto queued = std::make_shared<bool>(true); // set before the job can run, under the lane's lock
    auto job = [client_waits, respond, queued, work = std::move(work)] {
      if (*queued && !client_waits()) return respond(Text(BusyStatus, "the client has gone"));
      HttpReply reply;
      try {
        reply = work();
      } catch (const std::exception &e) {
        reply = Unanswerable(e);
      }
      respond(std::move(reply));
    };
    std::string why;
    switch (lane.Post(std::move(job), line, queued.get(), &why)) {
    case Lane::Queued: return;
    case Lane::Full:
      return respond(Text(BusyStatus, m.stem + " is busy: its earlier requests are still waiting for it"));
    case Lane::NoThread: return respond(Text(BusyStatus, m.stem + " waits: " + why + "; ask again in a moment"));
    }
  }

  // The gauge=N of a request: 0 (every gauge) when it is left out, where
  // `every` allows that or the module has one gauge (then 1); else refused,
  // naming the choices.
  std::optional<Refusal> RequestGauge(const std::map<std::string, std::string> &query, Module &m, bool every,
                                      uint32_t *gauge) {
    std::vector<ListedGauge> choices;
    {
      std::lock_guard<std::mutex> lock(m.kept_mutex);
      for (size_t i = 0; i < m.records.size(); ++i)
        choices.push_back({.position = uint32_t(i + 1), .name = m.records[i].name});
    }
    auto it = query.find("gauge");
    if (it == query.end()) {
      *gauge = choices.size() == 1 ? 1 : 0;
      if (*gauge || every) return std::nullopt;
      return Refusal{400, m.stem + " holds " + std::to_string(choices.size()) + " gauges: name one with gauge=N (" +
                              GaugeChoices(choices) + ")"};
    }
    if (ParseVarId(it->second, gauge) && *gauge >= 1 && *gauge <= choices.size()) return std::nullopt;
    return Refusal{404, m.stem + " has no gauge " + it->second + " (" + GaugeChoices(choices) + ")"};
  }

  void Api(const std::string &path, HttpCall call, HttpRespond respond) {
    static const struct {
      const char *path;
      std::initializer_list<const char *> params;
      bool every; // without gauge=N, of every gauge of the module
    } endpoints[] = {{"/api/render", {"module", "gauge"}, false},
                     {"/api/pixels", {"module", "gauge"}, false},
                     {"/api/sweep", {"module", "gauge", "var", "from", "to", "steps"}, false},
                     {"/api/info", {"module", "gauge"}, true},
                     {"/api/validate", {"module", "gauge"}, true}};
    for (const auto &a : endpoints) {
      if (path != a.path) continue;
      if (auto bad = CheckParameterNames(call.query, a.params, true)) return respond(Refused(*bad));
      Module *m = Find(call.query);
      if (!m) return respond(Text(404, "no such module is served"));
      uint32_t gauge;
      if (auto bad = RequestGauge(call.query, *m, a.every, &gauge)) return respond(Refused(*bad));
      std::map<uint32_t, double> vars;
      if (auto bad = RequestVariables(call.query, &vars)) return respond(Refused(*bad));
      const uint64_t order = ++m->asked;
      auto on_worker = [=, this](std::function<HttpReply(ModuleWorker &)> task) {
        return [=, this] { return WithWorker(*m, gauge, order, task); };
      };
      if (path == "/api/render")
        return Queue(m->calls, *m, std::move(call), respond,
                     on_worker([=, this](ModuleWorker &w) { return Render(*m, gauge, vars, w, order); }));
      if (path == "/api/pixels")
        return Queue(m->calls, *m, std::move(call), respond,
                     on_worker([=, this](ModuleWorker &w) { return Pixels(*m, gauge, vars, w, order); }));
      if (path == "/api/info")
        return Queue(m->calls, *m, std::move(call), respond,
                     on_worker([=, this](ModuleWorker &w) { return InfoReply(*m, gauge, w, order); }));
      if (path == "/api/validate")
        return Queue(m->checks, *m, std::move(call), respond, [=, this] { return ValidateReply(*m, gauge); });
      SweepRequest sweep;
      if (auto bad = ParseSweepRequest(call.query, &sweep)) return respond(Refused(*bad));
      return Queue(m->calls, *m, std::move(call), respond,
                   on_worker([=, this](ModuleWorker &w) { return SweepReply(*m, gauge, sweep, vars, w, order); }),
                   Lane::Bulk);
    }
    respond(Text(404, "not found"));
  }

  // Reads the module's records as data, a new build (`next`) after its
  // first; no module code runs. A gauge keeps what was found of the build
  // before until its own ranges are looked for.
  static void ReadAsData(Module &m, bool next) {
    std::optional<ContentKey> content;
    std::vector<GaugeRecords> records = ReadRecords(m.path, &content);
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    if (next) ++m.version;
    m.content = content;
    m.records = std::move(records);
    m.gauges.resize(m.records.size());
  }

  void WatchFiles() {
    while (!stop) {
      for (auto &m : modules) {
        const FileStamp stamp = StampOf(m->path);
        if (stamp == m->stamp) continue;
        m->stamp = stamp;
        ReadAsData(*m, true);
      }
      pool.EndIdle();
      std::this_thread::sleep_for(WatchInterval);
    }
  }
};

Workbench::Workbench(const std::vector<std::string> &modules, const WorkbenchOptions &options)
    : state_(std::make_unique<State>(options)) {
  const std::vector<std::string> stems = DistinctStems(modules);
  for (size_t i = 0; i < modules.size(); ++i) {
    auto m = std::make_unique<Module>(modules[i], stems[i], state_->threads);
    m->stamp = StampOf(m->path);
    State::ReadAsData(*m, false);
    state_->pool.Add(&m->seat);
    state_->pool.Add(&m->checks_seat);
    state_->modules.push_back(std::move(m));
  }
}

Workbench::~Workbench() {
  state_->stop = true;
  if (state_->watcher.joinable()) state_->watcher.join();
}

void Workbench::Watch() {
  state_->watcher = std::thread([s = state_.get()] { s->WatchFiles(); });
}

size_t Workbench::size() const {
  size_t gauges = 0;
  for (auto &m : state_->modules) {
    std::lock_guard<std::mutex> lock(m->kept_mutex);
    gauges += m->records.size();
  }
  return gauges;
}

void Workbench::Handle(HttpCall call, HttpRespond respond) {
  State &s = *state_;
  try {
    for (const auto &f : PageFiles)
      if (call.path == f.path) return respond({200, f.type, PageResource(f.resource)});
    if (call.path == "/api/gauges") return respond(s.Gauges(call));
    const std::string path = call.path;
    s.Api(path, std::move(call), respond);
  } catch (const std::exception &e) {
    respond(Unanswerable(e));
  }
}
