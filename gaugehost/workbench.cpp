/*
 * Answers requests for the page's files and for the /api paths, leaving the work on a gauge module
 * to worker children. Handle checks the parameters, finds the module by its stem and calls a State
 * method, which locks the module, lets Describe catch up with its file, asks the worker and turns
 * the outcome into a reply. The watcher thread shares little with this: it compares file stamps
 * and raises a module's version, and Describe acts on that at the next request. Validation stands
 * apart, using neither the lock nor the kept worker. The module list is filled in the constructor
 * and fixed from then on.
 */
#include "workbench.h"

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "gauge_loader.h"
#include "gauge_tasks.h"
#include "host_variables.h"
#include "info.h"
#include "page_resources.h"
#include "records.h"
#include "validation_report.h"

using nlohmann::ordered_json;

namespace {

// Bounds two things: how late a changed file is noticed, and how long the destructor may wait for
// the watcher to wake from its sleep and see stop.
constexpr auto WatchInterval = std::chrono::milliseconds(200);
constexpr const char *JsonType = "application/json", *PngType = "image/png";
constexpr int BadGatewayStatus = 502; // the module failed its worker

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
};

std::string PageResource(int id) {
  // A null module handle means the running executable. The bytes carry no terminating NUL, so the
  // string is built from SizeofResource, and a missing resource gives an empty string.
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(10)); // RT_RCDATA
  if (!found) return "";
  const char *data = static_cast<const char *>(LockResource(LoadResource(nullptr, found)));
  return std::string(data, SizeofResource(nullptr, found));
}

// A number as a request gives it: decimal, or nan, inf, -inf.
bool ParseNumber(const std::string &text, double *out) {
  // The three spellings are matched here because the isfinite test below refuses whatever strtod
  // itself reads as infinite or NaN.
  if (text == "nan") return *out = NAN, true;
  if (text == "inf" || text == "+inf") return *out = INFINITY, true;
  if (text == "-inf") return *out = -INFINITY, true;
  if (text.empty() || text.size() > 64) return false;
  char *end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // The first test refuses trailing text, as in "1.5x", where end stops at the x; the second
  // refuses overflow, as 1e999 comes back from strtod as infinity.
  return *end == '\0' && std::isfinite(*out);
}

// A double for JSON: numbers bare, the others as text.
ordered_json Number(double v) {
  // JSON has no NaN or infinity, and the library would write them as null. The texts used are ones
  // ParseNumber reads, so a value from a reply can be sent back in a request.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// A parameter naming a host variable: v followed by digits.
bool IsVarKey(const std::string &key) {
  return key.size() >= 2 && key[0] == 'v' && key.find_first_not_of("0123456789", 1) == std::string::npos;
}

HttpReply Text(int status, const std::string &text) { return {status, "text/plain; charset=utf-8", text + "\n"}; }
HttpReply Json(const ordered_json &j) { return {200, JsonType, j.dump() + "\n"}; }

} // namespace

// Holds a mutex and an atomic, so it can't be moved; State keeps each one behind a unique_ptr, and
// its address stays good for the watcher and for a request under way.
struct Workbench::Module {
  std::string path, stem;
  std::mutex mutex; // one request at a time through the worker
  std::unique_ptr<ModuleWorker> worker;
  FileStamp stamp; // the watcher's alone, once it runs
  // Starts at 1 while described_version starts at 0, so the first Describe finds them different
  // and reads the module.
  std::atomic<uint32_t> version{1};
  // Under mutex:
  uint32_t described_version = 0;
  std::string load_error; // the summary could not be had
  std::string fault;      // the last request crashed or hung the module
  GaugeSummary summary;

  // Creates the worker on first use and again after Describe has dropped it. Call it under mutex;
  // timeout_ms counts only when a worker is created.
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
    // Takes the first match, so of two modules with the same stem only the one named earlier can
    // be reached.
    for (auto &m : modules)
      if (m->stem == it->second) return m.get();
    return nullptr;
  }

  // Brings a module's summary up to its file's version. Under m.mutex.
  void Describe(Module &m) {
    // Copied once, because the watcher may raise it at any moment. If it goes from 1 to 2 during
    // the read, described_version stays 1 and the next request reads the file again.
    uint32_t version = m.version;
    if (m.described_version == version) return;
    if (m.described_version) m.worker.reset(); // a new build: a fresh child reads it
    // Set before the outcome is known: a build that fails to load keeps its load_error and isn't
    // described again until its file changes. The fault cleared below belonged to the earlier
    // build.
    m.described_version = version;
    m.fault.clear();
    m.summary = {};
    WorkerReply reply = DescribeInWorker(m.Worker(timeout_ms), m.path, {}, &m.summary);
    m.load_error = reply.status == WorkerReply::Done ? "" : reply.message;
  }

  // Keeps the outcome of a request on the module's card.
  void Note(Module &m, const WorkerReply &reply) {
    // A status other than Faulted or Done leaves the earlier fault standing, since it shows
    // neither a new crash nor a recovery.
    if (reply.status == WorkerReply::Faulted)
      m.fault = reply.message;
    else if (reply.status == WorkerReply::Done)
      m.fault.clear();
  }

  ordered_json Card(Module &m) {
    // Waits for a request already running on this module, so one slow render also delays the list
    // of all gauges.
    std::lock_guard<std::mutex> lock(m.mutex);
    Describe(m);
    ordered_json vars = ordered_json::array();
    for (const GaugeVariable &v : m.summary.variables) {
      const HostVariable *known = FindHostVariable(v.id);
      ordered_json switches = ordered_json::array();
      for (const VariableSwitch &sw : v.switches)
        switches.push_back({{"at", Number(sw.at)}, {"above", sw.above}, {"enables", sw.enables}});
      vars.push_back({{"id", v.id},
                      {"label", HostVariableLabel(v.id)},
                      {"unit", known ? known->unit : ""},
                      {"note", known ? known->note : ""},
                      {"min", Number(v.low)},
                      {"max", Number(v.high)},
                      {"changes", v.changes},
                      {"switches", switches}});
    }
    // A load error comes first: without a summary, the card has little else to explain why it is
    // empty.
    std::string error = !m.load_error.empty() ? m.load_error : m.fault;
    return {{"stem", m.stem}, {"name", m.summary.name},      {"path", m.path},
            {"error", error}, {"version", m.version.load()}, {"variables", vars}};
  }

  // The vID=VALUE parameters of a request.
  bool Vars(const std::map<std::string, std::string> &query, std::map<uint32_t, double> *vars, HttpReply *bad) {
    for (const auto &[key, value] : query) {
      // Other names are skipped, not refused; Known has already turned away those that the path
      // doesn't take.
      if (!IsVarKey(key)) continue;
      uint32_t id;
      double v;
      if (!ParseVarId(key.substr(1), &id)) return *bad = Text(400, "no host variable " + key.substr(1, 64)), false;
      if (!ParseNumber(value, &v)) return *bad = Text(400, key + " is not a number: " + value.substr(0, 64)), false;
      (*vars)[id] = v;
    }
    if (vars->size() > MaxRequestVariables)
      return *bad = Text(400, "at most " + std::to_string(MaxRequestVariables) + " variables a request"), false;
    return true;
  }

  // Parameters a request may carry besides vID=.
  static bool Known(const std::map<std::string, std::string> &query, std::initializer_list<const char *> names,
                    HttpReply *bad) {
    for (const auto &[key, value] : query) {
      // Variables pass for whichever path asks, so /api/info and /api/validate accept them too,
      // and Vars still refuses a malformed one there.
      bool var = IsVarKey(key);
      bool named = std::any_of(names.begin(), names.end(), [&](const char *n) { return key == n; });
      if (!var && !named) return *bad = Text(400, "unknown parameter " + key.substr(0, 64)), false;
    }
    return true;
  }

  HttpReply Render(Module &m, const std::map<uint32_t, double> &vars) {
    std::lock_guard<std::mutex> lock(m.mutex);
    // Needed although the summary isn't used here: it drops a worker that holds an earlier build,
    // so the picture comes from the current file. The sweep and info replies call it for the same
    // reason.
    Describe(m);
    HttpReply out{200, PngType, ""};
    WorkerReply reply = RenderPngInWorker(m.Worker(timeout_ms), m.path, vars, &out.body);
    Note(m, reply);
    // Any outcome but Done discards the body, so a partly filled picture is never sent as a PNG.
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return out;
  }

  HttpReply SweepReply(Module &m, const std::map<std::string, std::string> &query,
                       const std::map<uint32_t, double> &vars) {
    double from, to, steps_number;
    uint32_t var_id;
    // False for a missing parameter, for bad text and for nan or inf, which ParseNumber alone
    // would let through.
    auto get = [&](const char *name, double *v) {
      auto it = query.find(name);
      return it != query.end() && ParseNumber(it->second, v) && std::isfinite(*v);
    };
    auto var = query.find("var");
    if (var == query.end() || !ParseVarId(var->second, &var_id)) return Text(400, "var must name a host variable");
    if (!get("from", &from) || !get("to", &to)) return Text(400, "from and to must be numbers");
    // The range is tested before the cast to uint32_t below, which needs a value that fits. Since
    // steps is read as a double, 1e3 is taken as 1000, while 2.5 fails the floor test.
    if (!get("steps", &steps_number) || steps_number < 1 || steps_number > MaxSweepRequestSteps ||
        steps_number != std::floor(steps_number))
      return Text(400, "steps must be a whole number from 1 to " + std::to_string(MaxSweepRequestSteps));
    // Locked only now, so that a request with bad parameters is refused without waiting for the
    // worker.
    std::lock_guard<std::mutex> lock(m.mutex);
    Describe(m);
    Sweep sweep;
    WorkerReply reply =
        SweepInWorker(m.Worker(timeout_ms), m.path, var_id, from, to, uint32_t(steps_number), vars, &sweep);
    Note(m, reply);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    auto list = [](const std::vector<double> &values) {
      ordered_json a = ordered_json::array();
      for (double v : values)
        a.push_back(Number(v));
      return a;
    };
    ordered_json elements = ordered_json::array();
    // The shown_x list has two meanings: a shift for a moving image and an angle for a needle,
    // which has no second axis. Elements of other kinds are left out of the reply.
    for (const SweptElement &e : sweep.elements) {
      if (e.kind == ElementKindMovingImage)
        elements.push_back({{"index", e.index},
                            {"kind", "moving image"},
                            {"drive_x", list(e.drive_x)},
                            {"drive_y", list(e.drive_y)},
                            {"shift_x", list(e.shown_x)},
                            {"shift_y", list(e.shown_y)}});
      else if (e.kind == ElementKindNeedle)
        elements.push_back(
            {{"index", e.index}, {"kind", "needle"}, {"drive", list(e.drive_x)}, {"angle", list(e.shown_x)}});
    }
    return Json({{"module", m.stem}, {"var", var_id}, {"values", list(sweep.values)}, {"elements", elements}});
  }

  HttpReply InfoReply(Module &m) {
    std::lock_guard<std::mutex> lock(m.mutex);
    Describe(m);
    ModuleInfo info;
    WorkerReply reply = InfoInWorker(m.Worker(timeout_ms), m.path, &info);
    Note(m, reply);
    if (reply.status != WorkerReply::Done) return Text(BadGatewayStatus, reply.message);
    return Json(InfoJson(info));
  }

  // Takes no lock and touches neither worker nor fault, so a validation doesn't hold up the
  // module's other requests. It reads only path, which is fixed after construction.
  HttpReply ValidateReply(Module &m) { return Json(VerdictsJson({m.path, ValidateInWorkers(m.path, timeout_ms)})); }

  void WatchFiles() {
    while (!stop) {
      for (auto &m : modules) {
        // Touches only stamp and version, never the mutex, so a long request can't stall the watch
        // on the other modules.
        const FileStamp stamp = StampOf(m->path);
        if (stamp == m->stamp) continue;
        m->stamp = stamp;
        ++m->version;
      }
      std::this_thread::sleep_for(WatchInterval);
    }
  }
};

Workbench::Workbench(const std::vector<std::string> &modules, uint32_t timeout_ms) : state_(std::make_unique<State>()) {
  state_->timeout_ms = timeout_ms;
  for (const std::string &path : modules) {
    auto m = std::make_unique<Module>();
    m->path = path;
    m->stem = ModuleStem(path);
    // Taken before the watcher exists, so a file that stays unchanged keeps version 1 and isn't
    // read twice.
    m->stamp = StampOf(path);
    state_->modules.push_back(std::move(m));
  }
}

Workbench::~Workbench() {
  // The watcher holds a bare pointer to State, so it must have ended before state_ is destroyed.
  // It isn't joinable if Watch was never called.
  state_->stop = true;
  if (state_->watcher.joinable()) state_->watcher.join();
}

// Call at most once: assigning to a std::thread that is still joinable ends the program.
void Workbench::Watch() {
  state_->watcher = std::thread([s = state_.get()] { s->WatchFiles(); });
}

size_t Workbench::size() const { return state_->modules.size(); }

HttpReply Workbench::Handle(const std::string &path, const std::map<std::string, std::string> &query) {
  State &s = *state_;
  for (const auto &f : PageFiles)
    if (path == f.path) return {200, f.type, PageResource(f.resource)};
  if (path == "/api/gauges") {
    ordered_json gauges = ordered_json::array();
    for (auto &m : s.modules)
      gauges.push_back(s.Card(*m));
    return Json({{"gauges", gauges}});
  }
  // Lists each path with the parameters it takes. A new entry also needs its own line in the
  // dispatch below, where whatever isn't matched by name falls through to validation.
  const struct {
    const char *path;
    std::initializer_list<const char *> params;
  } api[] = {{"/api/render", {"module"}},
             {"/api/sweep", {"module", "var", "from", "to", "steps"}},
             {"/api/info", {"module"}},
             {"/api/validate", {"module"}}};
  for (const auto &a : api) {
    if (path != a.path) continue;
    HttpReply bad;
    // Names are checked before the module is looked up, so a misspelt "module" gets a 400 that
    // quotes it rather than a 404.
    if (!State::Known(query, a.params, &bad)) return bad;
    Module *m = s.Find(query);
    if (!m) return Text(404, "no such module is served");
    std::map<uint32_t, double> vars;
    if (!s.Vars(query, &vars, &bad)) return bad;
    if (path == "/api/render") return s.Render(*m, vars);
    if (path == "/api/sweep") return s.SweepReply(*m, query, vars);
    if (path == "/api/info") return s.InfoReply(*m);
    return s.ValidateReply(*m);
  }
  return Text(404, "not found");
}
