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
std::vector<GaugeRecords> ReadRecords(const std::string &path) {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  std::string error;
  if (!ReadFileBytes(path, &file, &error) || !ParsePeFile(file, &pe, &error) || !image.Map(file, pe, &error) ||
      !image.linkage())
    return {GaugeRecords()};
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

struct Workbench::Module {
  std::string path, stem;
  FileStamp stamp; // the watcher's alone, once it runs
  std::atomic<uint32_t> version{1};
  // Only on `calls`' thread:
  std::unique_ptr<ModuleWorker> worker;
  // What /api/gauges shows, under `kept_mutex` (never held across a worker call):
  std::mutex kept_mutex;
  uint32_t described_version = 0;       // 0: not read yet
  std::string fault;                    // the last request crashed or hung the module
  std::vector<GaugeRecords> records;    // of each gauge, of the file's latest version read as data
  std::vector<std::string> load_errors; // of each gauge described: its summary could not be had
  std::vector<GaugeSummary> summaries;  // of each gauge described
  // Last, so that their threads end before the rest goes.
  Lane calls{MaxWaitingCalls}, checks{MaxWaitingChecks};

  ModuleWorker &Worker(uint32_t timeout_ms) {
    if (!worker) worker = std::make_unique<ModuleWorker>(path, timeout_ms);
    return *worker;
  }
};

struct Workbench::State {
  uint32_t timeout_ms;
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

  // Brings a module's summaries up to its file's version, each gauge's
  // from the module's one worker. On m.calls' thread.
  void Describe(Module &m) {
    uint32_t version = m.version, described;
    size_t count;
    {
      std::lock_guard<std::mutex> lock(m.kept_mutex);
      described = m.described_version;
      if (described == version) return;
      count = m.records.size();
    }
    if (described != 0) m.worker.reset(); // a new build: a fresh child reads it
    std::vector<GaugeSummary> summaries(count);
    std::vector<std::string> errors(count);
    std::string fault;
    for (size_t i = 0; i < count; ++i) {
      WorkerReply reply = DescribeInWorker(m.Worker(timeout_ms), m.path, uint32_t(i + 1), {}, &summaries[i]);
      // A gauge that crashed or hung while it was read keeps that reason as
      // the module's fault, until a request that runs its callbacks succeeds;
      // one that cannot be used at all keeps its reason until its file changes.
      if (reply.status == WorkerReply::Faulted && fault.empty())
        fault = reply.message;
      else if (reply.status != WorkerReply::Done && reply.status != WorkerReply::Faulted)
        errors[i] = reply.message;
    }
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    m.described_version = version;
    m.fault = std::move(fault);
    m.summaries = std::move(summaries);
    m.load_errors = std::move(errors);
  }

  // Keeps the outcome of a request on the module's card. Only a request
  // that ran the gauge's callbacks (`ran_callbacks`) clears a fault: one
  // that ran less of its code says nothing of where it crashed or hung.
  void Note(Module &m, const WorkerReply &reply, bool ran_callbacks) {
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    if (reply.status == WorkerReply::Faulted)
      m.fault = reply.message;
    else if (reply.status == WorkerReply::Done && ran_callbacks)
      m.fault.clear();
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
    const GaugeSummary none, &summary = index < m.summaries.size() ? m.summaries[index] : none;
    const std::string &load_error = index < m.load_errors.size() ? m.load_errors[index] : none.name;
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
    std::string error = !load_error.empty() ? load_error : m.fault;
    // While the file's latest build waits to be read, the card shows the one before.
    const bool finding = m.described_version != m.version;
    const std::string &name = records.name.empty() ? summary.name : records.name;
    return {{"stem", m.stem},
            {"gauge", index + 1},
            {"gauges", m.records.size()},
            {"name", name},
            {"path", m.path},
            {"error", error},
            {"version", m.described_version},
            {"ranges", finding ? "finding" : "found"},
            {"variables", vars}};
  }

  HttpReply Render(Module &m, uint32_t gauge, const std::map<uint32_t, double> &vars) {
    Describe(m);
    HttpReply out{200, PngType, ""};
    WorkerReply reply = RenderPngInWorker(m.Worker(timeout_ms), m.path, gauge, vars, &out.body);
    Note(m, reply, true);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return out;
  }

  // The frame /api/render draws, unencoded, for the page to paint at once:
  // its width and height as 32-bit little-endian words, then its rows from
  // the top, 4 bytes a pixel (red, green, blue, 255).
  HttpReply Pixels(Module &m, uint32_t gauge, const std::map<uint32_t, double> &vars) {
    Describe(m);
    RgbImage image;
    WorkerReply reply = RenderInWorker(m.Worker(timeout_ms), m.path, gauge, vars, &image);
    Note(m, reply, true);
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

  HttpReply SweepReply(Module &m, uint32_t gauge, const SweepRequest &request, const std::map<uint32_t, double> &vars) {
    Describe(m);
    Sweep sweep;
    WorkerReply reply = SweepInWorker(m.Worker(timeout_ms), m.path, gauge, request.var, request.from, request.to,
                                      request.steps, vars, &sweep);
    Note(m, reply, true);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    ordered_json values = ordered_json::array(), elements = ordered_json::array();
    for (double v : sweep.values)
      values.push_back(Number(v));
    for (const SweptElement &e : sweep.elements)
      if (e.kind == ElementKindMovingImage || e.kind == ElementKindNeedle) elements.push_back(SweptElementJson(e));
    return Json(
        {{"module", m.stem}, {"gauge", gauge}, {"var", request.var}, {"values", values}, {"elements", elements}});
  }

  HttpReply InfoReply(Module &m, uint32_t gauge) {
    Describe(m);
    ModuleInfo info;
    WorkerReply reply = InfoInWorker(m.Worker(timeout_ms), m.path, gauge, &info);
    Note(m, reply, false);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return Json(InfoJson(info));
  }

  HttpReply ValidateReply(Module &m, uint32_t gauge) {
    return Json(VerdictsJson({m.path, m.stem, ValidateInWorkers(m.path, timeout_ms, gauge)}));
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
    if (!lane.Post(std::move(job), line, queued.get()))
      respond(Text(BusyStatus, m.stem + " is busy: its earlier requests are still waiting for it"));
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
      if (path == "/api/render")
        return Queue(m->calls, *m, std::move(call), respond, [=, this] { return Render(*m, gauge, vars); });
      if (path == "/api/pixels")
        return Queue(m->calls, *m, std::move(call), respond, [=, this] { return Pixels(*m, gauge, vars); });
      if (path == "/api/info")
        return Queue(m->calls, *m, std::move(call), respond, [=, this] { return InfoReply(*m, gauge); });
      if (path == "/api/validate")
        return Queue(m->checks, *m, std::move(call), respond, [=, this] { return ValidateReply(*m, gauge); });
      SweepRequest sweep;
      if (auto bad = ParseSweepRequest(call.query, &sweep)) return respond(Refused(*bad));
      return Queue(
          m->calls, *m, std::move(call), respond, [=, this] { return SweepReply(*m, gauge, sweep, vars); }, Lane::Bulk);
    }
    respond(Text(404, "not found"));
  }

  // Reads a module afresh on its own thread, unless its lane is full (the
  // next call there reads it anyway).
  void Refresh(Module &m) {
    m.calls.Post([this, &m] { Describe(m); });
  }

  // Reads the module's records as data, before its worker is asked anything.
  static void ReadAsData(Module &m) {
    std::vector<GaugeRecords> records = ReadRecords(m.path);
    std::lock_guard<std::mutex> lock(m.kept_mutex);
    m.records = std::move(records);
  }

  void WatchFiles() {
    for (auto &m : modules)
      Refresh(*m);
    while (!stop) {
      for (auto &m : modules) {
        const FileStamp stamp = StampOf(m->path);
        if (stamp == m->stamp) continue;
        m->stamp = stamp;
        ++m->version;
        ReadAsData(*m);
        Refresh(*m);
      }
      std::this_thread::sleep_for(WatchInterval);
    }
  }
};

Workbench::Workbench(const std::vector<std::string> &modules, uint32_t timeout_ms) : state_(std::make_unique<State>()) {
  state_->timeout_ms = timeout_ms;
  const std::vector<std::string> stems = DistinctStems(modules);
  for (size_t i = 0; i < modules.size(); ++i) {
    const std::string &path = modules[i];
    auto m = std::make_unique<Module>();
    m->path = path;
    m->stem = stems[i];
    m->stamp = StampOf(path);
    State::ReadAsData(*m);
    state_->modules.push_back(std::move(m));
  }
}

Workbench::~Workbench() {
  state_->stop = true;
  if (state_->watcher.joinable()) state_->watcher.join();
}

void Workbench::Watch() {
  // Every module's first worker is started here, before the server says it
  // serves and before any lane runs a job: a kill of gaugehost soon after it
  // says so finds no worker half made, which Wine would leave in its start-up.
  for (auto &m : state_->modules) {
    std::string why;
    m->Worker(state_->timeout_ms).Start(&why); // one that cannot start says why at its first request
  }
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
