// The property test: random valid modules of one to five gauges
// (generate.py) through gaugehost. Every module must validate; every gauge
// must describe itself as its description says, draw what this test
// composes from the description and the bitmaps alone, be reached by its
// position and by its name alike, and be served with exactly the variables
// its records read, each over a range that covers where it changes the
// drawing. Every failure names the seed, so that `generate.py OUTDIR SEED`
// writes that module again.
//
// RANDOM_GAUGE_DIRS (set by run_property_test.cmake) lists the folders
// that hold Random_SEED.gau beside its sources' folder Random_SEED/.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include "test_modules.h"
#include "test_support.h"

namespace {

using nlohmann::json;
using Setting = std::map<uint32_t, double>;

constexpr int KindStatic = 0, KindNeedle = 1, KindMoving = 5;
constexpr uint32_t FlagOverlay = 0x0002;
constexpr uint32_t CommandDeadlineMs = 300000;
constexpr int Workers = 4;
constexpr double Pi = 3.14159265358979323846;
// An unturned needle bitmap points along +x, 90 degrees from 12 o'clock.
constexpr double UnturnedAngle = 90;
// A needle pixel is judged only where every point within this reach of its
// centre, turned back into the bitmap, lands on the same kind of pixel: the
// host's samples of a pixel lie within 0.53 of its centre.
constexpr double NeedleReach = 1.0, NeedleNetStep = 0.25;
// Ends of a served range may miss the exact edge by this much, relatively.
constexpr double RangeSlack = 1e-9;
constexpr double NoEffectLow = 0, NoEffectHigh = 100;

struct Gauge {
  uint32_t seed;
  std::string module, folder; // Wine paths
  json d;                     // the module's description: its "gauges", each described
};

// A gauge's name as a description, an `info --json` record or a card gives it.
std::string NameOf(const json &j) { return j["name"].get<std::string>(); }

// What a failure about gauge `k` (from 0) of the module starts with; nothing for a module of one.
std::string Of(const Gauge &g, size_t k) {
  return g.d["gauges"].size() == 1 ? "" : "gauge " + std::to_string(k + 1) + ": ";
}

std::string Seed(const Gauge &g) {
  return "seed " + std::to_string(g.seed) + " (tests/random_gauges/generate.py OUTDIR " + std::to_string(g.seed) +
         " writes it)";
}

std::vector<Gauge> LoadGauges() {
  std::vector<Gauge> out;
  const char *dirs = getenv("RANDOM_GAUGE_DIRS");
  std::stringstream list(dirs ? dirs : "");
  for (std::string dir; std::getline(list, dir, ';');) {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((dir + "\\Random_*.gau").c_str(), &found);
    for (bool more = h != INVALID_HANDLE_VALUE; more; more = FindNextFileA(h, &found)) {
      std::string stem = std::string(found.cFileName).substr(0, strlen(found.cFileName) - 4);
      Gauge g{uint32_t(std::stoul(stem.substr(7))), dir + "\\" + found.cFileName, dir + "\\" + stem, {}};
      std::ifstream in(g.folder + "\\description.json");
      g.d = json::parse(in, nullptr, false);
      out.push_back(g);
    }
    if (h != INVALID_HANDLE_VALUE) FindClose(h);
  }
  std::sort(out.begin(), out.end(), [](const Gauge &a, const Gauge &b) { return a.seed < b.seed; });
  return out;
}

const std::vector<Gauge> &Gauges() {
  static const std::vector<Gauge> gauges = LoadGauges();
  return gauges;
}

// Runs `check` on every gauge, a few at once; each returns its failures.
void ForEachGauge(const std::function<std::vector<std::string>(const Gauge &)> &check) {
  const auto &gauges = Gauges();
  ASSERT_FALSE(gauges.empty()) << "no random gauges in RANDOM_GAUGE_DIRS";
  std::vector<std::vector<std::string>> failures(gauges.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < Workers; ++t)
    threads.emplace_back([&] {
      for (size_t i; (i = next++) < gauges.size();) {
        try {
          failures[i] = gauges[i].d.is_discarded() ? std::vector<std::string>{"its description.json does not parse"}
                                                   : check(gauges[i]);
        } catch (const std::exception &e) {
          failures[i] = {std::string("the description does not fit what gaugehost gave: ") + e.what()};
        }
      }
    });
  for (auto &t : threads)
    t.join();
  for (size_t i = 0; i < gauges.size(); ++i)
    for (const std::string &f : failures[i])
      ADD_FAILURE() << Seed(gauges[i]) << ": " << f;
}

// ---- What the description says the module does ----

double Var(const Setting &s, uint32_t id) {
  auto it = s.find(id);
  return id == 0 || it == s.end() ? 0.0 : it->second;
}

// A callback's result for its slot's value `v`, the gauge-level slot at `level`.
double Evaluate(const json &c, double v, double level) {
  const std::string form = c["form"];
  if (form == "value") return v;
  if (form == "linear") return c["a"].get<double>() * v + c["b"].get<double>();
  if (form == "clamped") {
    double low = c["low"], high = c["high"];
    return v < low ? low : v > high ? high : v;
  }
  if (form == "constant") return c["value"];
  return level >= c["threshold"].get<double>() ? Evaluate(c["inner"], v, level) : c["park"].get<double>();
}

double Held(double v, double low, double high) { return std::isnan(v) || v < low ? low : v > high ? high : v; }

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb &) const = default;
  bool Black() const { return !r && !g && !b; }
};

// A BMP file as generate.py writes it: 8 bits, 256 colours, bottom-up.
struct Picture {
  int width = 0, height = 0;
  Rgb palette[256];
  std::vector<uint8_t> index; // top row first
  Rgb at(int x, int y) const { return palette[index[size_t(y) * width + x]]; }
};

bool ReadBmp(const std::string &path, Picture *p) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](size_t at) { return at + 4 <= data.size() ? U32(data.data(), at) : 0u; };
  constexpr size_t FileHeader = 14, InfoHeader = 40, PaletteAt = FileHeader + InfoHeader;
  if (data.size() < PaletteAt + 1024 || data[0] != 'B' || data[1] != 'M') return false;
  p->width = int(u32(18)), p->height = int(u32(22));
  size_t stride = (size_t(p->width) + 3) / 4 * 4, pixels = u32(10);
  if (pixels + stride * p->height > data.size()) return false;
  for (int k = 0; k < 256; ++k)
    p->palette[k] = {uint8_t(data[PaletteAt + 4 * k + 2]), uint8_t(data[PaletteAt + 4 * k + 1]),
                     uint8_t(data[PaletteAt + 4 * k])};
  p->index.resize(size_t(p->width) * p->height);
  for (int y = 0; y < p->height; ++y)
    memcpy(&p->index[size_t(y) * p->width], &data[pixels + (p->height - 1 - y) * stride], p->width);
  return true;
}

// The composition: each pixel's colour, and whether the test knows it.
struct Canvas {
  int width, height;
  std::vector<Rgb> rgb;
  std::vector<uint8_t> known;
  Canvas(int w, int h) : width(w), height(h), rgb(size_t(w) * h, Rgb{0, 0, 0}), known(size_t(w) * h, 1) {}
  bool Inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  void Put(int x, int y, Rgb c) {
    if (Inside(x, y)) rgb[size_t(y) * width + x] = c, known[size_t(y) * width + x] = 1;
  }
  void Unknown(int x, int y) {
    if (Inside(x, y)) known[size_t(y) * width + x] = 0;
  }
};

// Copies the w x h block at (sx, sy) of the picture to (dx, dy); an overlay
// leaves pure black out.
void Copy(const Picture &p, int sx, int sy, int w, int h, int dx, int dy, bool overlay, Canvas &c) {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!overlay || !p.at(sx + x, sy + y).Black()) c.Put(dx + x, dy + y, p.at(sx + x, sy + y));
}

double AngleOfPoint(double dx, double dy) {
  double a = std::atan2(dx, -dy) * 180 / Pi;
  return a < 0 ? a + 360 : a;
}

// Degrees clockwise from 12 o'clock where the scale table puts `value`.
double ScaleAngle(const json &e, double value) {
  const json &scale = e["scale"];
  double px = e["pos"][0], py = e["pos"][1];
  auto angle = [&](size_t i) { return AngleOfPoint(scale[i][0].get<double>() - px, scale[i][1].get<double>() - py); };
  size_t n = scale.size();
  if (std::isnan(value) || value <= scale[0][2].get<double>()) return angle(0);
  if (value >= scale[n - 1][2].get<double>()) return angle(n - 1);
  size_t i = 0;
  while (value > scale[i + 1][2].get<double>())
    ++i;
  double from = angle(i), turn = angle(i + 1) - from;
  turn -= 360 * std::round(turn / 360); // the shorter way round
  double t = (value - scale[i][2].get<double>()) / (scale[i + 1][2].get<double>() - scale[i][2].get<double>());
  return std::fmod(from + t * turn + 360, 360);
}

// The needle where its angle puts it: pixels whose whole neighbourhood,
// turned back into the bitmap, is one colour take it; those wholly outside
// or transparent keep what is below; the others are not judged.
void DrawNeedle(const json &e, const Picture &p, double angle, Canvas &c) {
  const double turn = (angle - UnturnedAngle) * Pi / 180, cs = std::cos(turn), sn = std::sin(turn);
  const double px = e["pos"][0], py = e["pos"][1], ox = e["origin"][0], oy = e["origin"][1];
  const bool overlay = e["render_flags"].get<uint32_t>() & FlagOverlay;
  const int reach = int(std::ceil(std::hypot(std::max(ox, p.width - ox), std::max(oy, p.height - oy)))) + 2;
  // -1: nothing drawn there; otherwise the colour's palette index.
  auto kind_at = [&](double u, double v) {
    int x = int(std::floor(u + 0.5)), y = int(std::floor(v + 0.5));
    if (x < 0 || y < 0 || x >= p.width || y >= p.height) return -1;
    return overlay && p.at(x, y).Black() ? -1 : int(p.index[size_t(y) * p.width + x]);
  };
  for (int y = int(py) - reach; y <= int(py) + reach; ++y)
    for (int x = int(px) - reach; x <= int(px) + reach; ++x) {
      if (!c.Inside(x, y)) continue;
      const double dx = x - px, dy = y - py;
      const double u = cs * dx + sn * dy + ox, v = -sn * dx + cs * dy + oy;
      int first = kind_at(u, v);
      bool uniform = true;
      for (double a = -NeedleReach; a <= NeedleReach && uniform; a += NeedleNetStep)
        for (double b = -NeedleReach; b <= NeedleReach && uniform; b += NeedleNetStep)
          uniform = kind_at(u + a, v + b) == first;
      if (!uniform)
        c.Unknown(x, y);
      else if (first >= 0)
        c.Put(x, y, p.palette[first]);
    }
}

struct Drives {
  std::vector<double> x, y; // moving images: x and y; needles: x
};

// `d` describes one gauge of a module, here and below.
Drives DrivesAt(const json &d, const Setting &s) {
  Drives out;
  double level = Var(s, d["level_var"]);
  for (const json &e : d["elements"]) {
    double x = 0, y = 0;
    if (e["kind"] == KindMoving) {
      x = Evaluate(e["x"]["callback"], Var(s, e["x"]["var"]), level);
      y = Evaluate(e["y"]["callback"], Var(s, e["y"]["var"]), level);
    } else if (e["kind"] == KindNeedle) {
      x = Evaluate(e["callback"], Var(s, e["var"]), level);
    }
    out.x.push_back(x), out.y.push_back(y);
  }
  return out;
}

// Gauge `d` of the module whose bitmaps lie in `folder`.
bool Compose(const std::string &folder, const json &d, const Setting &s, Canvas *out, std::string *why) {
  std::map<uint32_t, Picture> pictures;
  for (const json &b : d["bitmaps"]) {
    uint32_t id = b["id"];
    if (!ReadBmp(folder + "\\bitmap_" + std::to_string(id) + ".bmp", &pictures[id]))
      return *why = "bitmap " + std::to_string(id) + " does not read", false;
  }
  const json &elements = d["elements"];
  const Picture &background = pictures[elements[0]["bitmap_id"]];
  *out = Canvas(background.width, background.height);
  Drives drives = DrivesAt(d, s);
  for (size_t i = 0; i < elements.size(); ++i) {
    const json &e = elements[i];
    const Picture &p = pictures[e["bitmap_id"]];
    const bool overlay = e["render_flags"].get<uint32_t>() & FlagOverlay;
    const int at_x = e["pos"][0].get<int>() - e["origin"][0].get<int>();
    const int at_y = e["pos"][1].get<int>() - e["origin"][1].get<int>();
    if (e["kind"] == KindStatic) {
      Copy(p, 0, 0, p.width, p.height, at_x, at_y, overlay, *out);
    } else if (e["kind"] == KindMoving) {
      const json &ax = e["x"], &ay = e["y"];
      double x_min = ax["min"], x_max = ax["max"], y_min = ay["min"], y_max = ay["max"];
      int w = p.width - int(std::lround(x_max - x_min)), h = p.height - int(std::lround(y_max - y_min));
      int sx = int(std::lround(Held(drives.x[i], x_min, x_max) - x_min));
      int sy = int(std::lround(Held(drives.y[i], y_min, y_max) - y_min));
      Copy(p, sx, sy, w, h, at_x, at_y, overlay, *out);
    } else {
      DrawNeedle(e, p, ScaleAngle(e, drives.x[i]), *out);
    }
  }
  return true;
}

std::string Number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[40];
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}

std::string SettingText(const Setting &s) {
  std::string out;
  for (const auto &[id, v] : s)
    out += (out.empty() ? "" : " ") + std::to_string(id) + "=" + Number(v);
  return out.empty() ? "every variable 0" : out;
}

// ---- Where each variable changes the drawing, by the description ----

struct Interval {
  double low, high;
};
struct Reach {
  std::vector<Interval> must; // the served range must cover these
  std::vector<Interval> may;  // and may reach as far as these
  bool Any() const { return !must.empty() || !may.empty(); }
};

// Where the slot's value v changes what the host shows, for a callback
// whose result is held to [low, high] (a needle's: its scale's ends).
bool SpanOfCallback(const json &c, double low, double high, Interval *out) {
  if (!(low < high)) return false;
  const std::string form = c["form"];
  if (form == "value") return *out = {low, high}, true;
  if (form == "linear") {
    double a = c["a"], b = c["b"], p = (low - b) / a, q = (high - b) / a;
    return *out = {std::min(p, q), std::max(p, q)}, true;
  }
  if (form == "clamped") {
    double from = std::max(low, c["low"].get<double>()), to = std::min(high, c["high"].get<double>());
    return from < to && (*out = {from, to}, true);
  }
  if (form == "constant") return false;
  return SpanOfCallback(c["inner"], low, high, out);
}

// Whether opening the gate of a gated callback can change what is shown.
bool GateShows(const json &c, double low, double high) {
  if (!(low < high)) return false;
  double park = Held(c["park"], low, high);
  const json &inner = c["inner"];
  if (inner["form"] != "clamped") return true;
  return !(Held(inner["low"], low, high) == park && Held(inner["high"], low, high) == park);
}

std::map<uint32_t, Reach> ReachOf(const json &d) {
  std::map<uint32_t, Reach> reach;
  const uint32_t level = d["level_var"];
  reach[level];
  auto slot = [&](uint32_t var, const json &c, double low, double high) {
    if (var) reach[var];
    Interval span;
    bool gated = c["form"] == "gated";
    double threshold = gated ? c["threshold"].get<double>() : 0;
    if (var && SpanOfCallback(c, low, high, &span)) {
      if (gated && var == level) {
        // Its own gate: it moves the drawing only from the threshold up.
        reach[var].may.push_back({std::min(threshold, span.low), std::max(threshold, span.high)});
        if (span.high > threshold) reach[var].must.push_back({std::max(threshold, span.low), span.high});
      } else {
        reach[var].must.push_back(span);
      }
    }
    if (gated && GateShows(c, low, high)) {
      double w = std::max(std::fabs(threshold), 1.0);
      (var == level ? reach[level].may : reach[level].must).push_back({threshold, threshold});
      reach[level].may.push_back({threshold - w, threshold + w});
    }
  };
  for (const json &e : d["elements"]) {
    if (e["kind"] == KindMoving) {
      for (const char *a : {"x", "y"})
        slot(e[a]["var"], e[a]["callback"], e[a]["min"], e[a]["max"]);
    } else if (e["kind"] == KindNeedle) {
      slot(e["var"], e["callback"], e["scale"][0][2], e["scale"][e["scale"].size() - 1][2]);
    }
  }
  return reach;
}

Interval Hull(const std::vector<Interval> &a, const std::vector<Interval> &b) {
  Interval h{INFINITY, -INFINITY};
  for (const auto *list : {&a, &b})
    for (const Interval &i : *list)
      h.low = std::min(h.low, i.low), h.high = std::max(h.high, i.high);
  return h;
}

// ---- gaugehost serve ----

class Server {
public:
  bool Start(const std::vector<std::string> &modules, std::string *why) {
    void *read_end = nullptr, *write_end = nullptr;
    if (!CreatePrivatePipe(&read_end, &write_end)) return *why = "no pipe", false;
    std::string command = "\"" GAUGEHOST_EXE "\" serve --port 0";
    for (const std::string &m : modules)
      command += " \"" + m + "\"";
    bool started = child_.Start(command, nullptr, write_end, nullptr);
    CloseHandleIfOpen(&write_end);
    std::string line;
    char c;
    DWORD n;
    while (started && ReadFile(read_end, &c, 1, &n, nullptr) && n && c != '\n')
      line += c;
    CloseHandleIfOpen(&read_end);
    size_t colon = line.rfind(':');
    if (line.rfind("gaugehost: serving", 0) != 0 || colon == std::string::npos)
      return *why = "serve said: " + line, false;
    port_ = uint16_t(std::stoul(line.substr(colon + 1)));
    return true;
  }

  // The status and body of GET `target`, on a connection of its own.
  int Get(const std::string &target, std::string *body) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port_);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at)) return closesocket(s), -1;
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n";
    send(s, request.data(), int(request.size()), 0);
    std::string answer;
    char chunk[65536];
    for (int got; (got = recv(s, chunk, sizeof chunk, 0)) > 0;)
      answer.append(chunk, size_t(got));
    closesocket(s);
    size_t end = answer.find("\r\n\r\n");
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return -1;
    *body = answer.substr(end + 4);
    return std::stoi(answer.substr(9, 3));
  }

private:
  ChildProcess child_;
  uint16_t port_ = 0;
};

Server &Served() {
  static Server server;
  static std::string why;
  static bool started = [] {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    std::vector<std::string> modules;
    for (const Gauge &g : Gauges())
      modules.push_back(g.module);
    return server.Start(modules, &why);
  }();
  if (!started) ADD_FAILURE() << why;
  return server;
}

std::string Query(const Setting &s) {
  std::string out;
  for (const auto &[id, v] : s)
    out += "&v" + std::to_string(id) + "=" + Number(v);
  return out;
}

std::set<uint32_t> Variables(const json &d) {
  std::set<uint32_t> ids;
  for (const auto &[id, r] : ReachOf(d))
    if (id) ids.insert(id);
  return ids;
}

// Settings to draw gauge `d` at: 0, not-a-number, both infinities, beyond
// every variable's reach on either side, and two at random within and round it.
std::vector<Setting> Settings(const Gauge &g, const json &d) {
  constexpr double Beyond = 100, Around = 50;
  std::vector<Setting> out(1);
  std::map<uint32_t, Reach> reach = ReachOf(d);
  std::set<uint32_t> ids = Variables(d);
  for (double v : {NAN, INFINITY, -INFINITY}) {
    Setting s;
    for (uint32_t id : ids)
      s[id] = v;
    out.push_back(s);
  }
  std::mt19937 rng(g.seed);
  Setting above, below, random_a, random_b;
  for (uint32_t id : ids) {
    Interval h = Hull(reach[id].must, reach[id].may);
    if (!reach[id].Any()) h = {0, 0};
    above[id] = h.high + Beyond, below[id] = h.low - Beyond;
    std::uniform_real_distribution<double> within(h.low - Around, h.high + Around);
    random_a[id] = std::round(within(rng) * 100) / 100, random_b[id] = std::round(within(rng) * 100) / 100;
  }
  for (const Setting &s : {above, below, random_a, random_b})
    out.push_back(s);
  return out;
}

std::vector<std::string> ComparePixels(const Gauge &g, const json &d, const Setting &s, const std::string &png) {
  Canvas want(0, 0);
  std::string why;
  if (!Compose(g.folder, d, s, &want, &why)) return {why};
  int w = 0, h = 0, channels = 0;
  unsigned char *got =
      stbi_load_from_memory(reinterpret_cast<const unsigned char *>(png.data()), int(png.size()), &w, &h, &channels, 3);
  if (!got) return {"at " + SettingText(s) + ": the picture is no PNG"};
  std::vector<std::string> out;
  if (w != want.width || h != want.height) {
    out.push_back("at " + SettingText(s) + ": drawn " + std::to_string(w) + " x " + std::to_string(h) + ", not " +
                  std::to_string(want.width) + " x " + std::to_string(want.height));
  } else {
    for (int y = 0; y < h && out.empty(); ++y)
      for (int x = 0; x < w && out.empty(); ++x) {
        const unsigned char *p = got + (size_t(y) * w + x) * 3;
        Rgb at{p[0], p[1], p[2]}, expect = want.rgb[size_t(y) * w + x];
        if (want.known[size_t(y) * w + x] && !(at == expect))
          out.push_back("at " + SettingText(s) + ": pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                        std::to_string(at.r) + "," + std::to_string(at.g) + "," + std::to_string(at.b) + ", not " +
                        std::to_string(expect.r) + "," + std::to_string(expect.g) + "," + std::to_string(expect.b));
      }
  }
  stbi_image_free(got);
  return out;
}

TEST(RandomGauges, ValidateExitsZero) {
  ForEachGauge([](const Gauge &g) -> std::vector<std::string> {
    ChildResult r = RunGaugehost({"validate", g.module}, CommandDeadlineMs);
    if (r.status == 0) return {};
    return {"validate exited " + std::to_string(r.status) + ":\n" + r.output};
  });
}

// One record of `info --json` against the description's element `i`.
void CompareElement(const json &d, const json &rec, size_t i, const std::string &header,
                    std::vector<std::string> *out) {
  const json &e = d["elements"][i];
  const std::string at = "element " + std::to_string(i);
  auto expect = [&](bool ok, const std::string &what) {
    if (!ok) out->push_back("info --json: " + at + ": " + what + " differs from the description: " + rec.dump());
  };
  const char *kind_name = e["kind"] == KindStatic   ? "static image"
                          : e["kind"] == KindNeedle ? "needle"
                                                    : "moving image";
  expect(rec["record"] == at, "its place in the tree");
  expect(rec["kind"] == e["kind"] && rec["kind_name"] == kind_name, "kind");
  expect(rec["bitmap_id"] == e["bitmap_id"], "bitmap_id");
  expect(rec["pos_x"] == e["pos"][0] && rec["pos_y"] == e["pos"][1], "pos");
  expect(rec["origin_x"] == e["origin"][0] && rec["origin_y"] == e["origin"][1], "origin");
  expect(std::stoul(rec["render_flags"].get<std::string>(), nullptr, 16) == e["render_flags"], "render_flags");
  expect(rec["gauge"] == header, "gauge");
  expect((rec["next_list"] == "0x00000000") == e["children"].empty(), "next_list");
  std::vector<const json *> records, elements;
  static const json none = json::array();
  for (const json &c : rec.contains("children") ? rec["children"] : none)
    (c["record"].get<std::string>().rfind("element ", 0) == 0 ? elements : records).push_back(&c);
  auto slot = [&](const json *r, const char *name, uint32_t var) {
    return r && (*r)["record"] == name && (*r)["var_id"] == var && (*r)["value"] == 0;
  };
  if (e["kind"] == KindMoving) {
    expect(records.size() == 2, "slots");
    for (size_t k = 0; k < 2 && k < records.size(); ++k) {
      const json &a = e[k ? "y" : "x"], &r = *records[k];
      expect(slot(&r, k ? "y_var" : "x_var", a["var"]) && r["min"] == a["min"] && r["max"] == a["max"], "axis");
    }
  } else if (e["kind"] == KindNeedle) {
    const json &scale = e["scale"];
    expect(records.size() == 1 + scale.size(), "scale points");
    expect(!records.empty() && slot(records[0], "var", e["var"]), "var");
    expect(rec["tip_x"] == e["tip"][0] && rec["tip_y"] == e["tip"][1] && rec["step_limit"] == e["step_limit"] &&
               rec["scale_count"] == scale.size(),
           "needle fields");
    for (size_t k = 0; k < scale.size() && k + 1 < records.size(); ++k) {
      const json &r = *records[k + 1];
      expect(r["x"] == scale[k][0] && r["y"] == scale[k][1] && r["value"] == scale[k][2], "scale point");
    }
  } else {
    expect(records.empty(), "records");
  }
  expect(elements.size() == e["children"].size(), "children");
  for (size_t k = 0; k < elements.size() && k < e["children"].size(); ++k)
    CompareElement(d, *elements[k], e["children"][k], header, out);
}

// The records of one gauge in `info --json`: from its "gauge" record up to the next gauge's, or the bitmaps.
using Sections = std::map<std::string, json>;

// Gauge `d`, the `k`th (from 0) of the module, against its records.
void CompareGauge(const Gauge &g, size_t k, Sections &sections, std::vector<std::string> *out) {
  const json &d = g.d["gauges"][k], &gauge = sections["gauge"];
  const bool several = g.d["gauges"].size() > 1;
  auto expect = [&](bool ok, const std::string &what) {
    if (!ok) out->push_back(Of(g, k) + "info --json: " + what + " differs from the description");
  };
  expect(gauge["version"] == 610 && NameOf(gauge) == NameOf(d), "the gauge's version or name");
  expect(several ? gauge["position"] == k + 1 : !gauge.contains("position"), "its position");
  expect(gauge["design_width"] == d["bitmaps"][0]["width"], "design_width");
  CompareElement(d, sections["element 0"], 0, gauge["address"], out);
  expect(sections["gauge-level slot"]["var_id"] == d["level_var"], "the gauge-level slot");
  json kinds = json::array();
  for (const json &m : sections["mouse list"]["children"])
    kinds.push_back(m["kind"]);
  expect(kinds == json::array({1, 3, 0}), "the mouse list");
  Drives drives = DrivesAt(d, {});
  const json &at_zero = sections["drive values with every host variable 0"];
  for (size_t i = 0; i < d["elements"].size(); ++i) {
    const json &e = d["elements"][i], &v = at_zero["element " + std::to_string(i)];
    if (e["kind"] == KindMoving)
      expect(v == json::array({drives.x[i], drives.y[i]}), "element " + std::to_string(i) + "'s drive values");
    else if (e["kind"] == KindNeedle)
      expect(v == drives.x[i], "element " + std::to_string(i) + "'s drive value");
  }
}

// Every bitmap of the module, and the elements that name it: by index in a
// module of one gauge, by [position, index] in one of several.
void CompareBitmaps(const Gauge &g, const json &listed, std::vector<std::string> *out) {
  const json &gauges = g.d["gauges"];
  std::vector<json> described;
  for (const json &d : gauges)
    for (const json &b : d["bitmaps"])
      described.push_back(b);
  std::sort(described.begin(), described.end(), [](const json &a, const json &b) { return a["id"] < b["id"]; });
  std::vector<json> bitmaps = listed.value("children", json::array());
  if (bitmaps.size() != described.size()) out->push_back("info --json: the number of bitmaps differs");
  for (size_t n = 0; n < bitmaps.size() && n < described.size(); ++n) {
    const json &b = described[n];
    json named = json::array();
    for (size_t k = 0; k < gauges.size(); ++k)
      for (size_t i = 0; i < gauges[k]["elements"].size(); ++i)
        if (gauges[k]["elements"][i]["bitmap_id"] == b["id"])
          named.push_back(gauges.size() > 1 ? json::array({k + 1, i}) : json(i));
    if (!(bitmaps[n]["record"] == "bitmap " + std::to_string(b["id"].get<uint32_t>()) &&
          bitmaps[n]["width"] == b["width"] && bitmaps[n]["height"] == b["height"] && bitmaps[n]["bits"] == 8 &&
          bitmaps[n]["languages"] == json::array({1033}) && bitmaps[n]["named_by_elements"] == named))
      out->push_back("info --json: bitmap " + std::to_string(b["id"].get<uint32_t>()) +
                     " differs from the description");
  }
}

TEST(RandomGauges, InfoEqualsTheDescription) {
  ForEachGauge([](const Gauge &g) {
    std::vector<std::string> out;
    ChildResult r = RunGaugehost({"info", g.module, "--json"}, CommandDeadlineMs);
    json info = json::parse(r.output, nullptr, false);
    if (r.status != 0 || !info.is_array()) return std::vector<std::string>{"info --json failed: " + r.output};
    // The module's records, then each gauge's from its "gauge" record on.
    Sections module;
    std::vector<Sections> gauges;
    for (const json &s : info) {
      if (s["record"] == "gauge") gauges.emplace_back();
      (gauges.empty() || s["record"] == "bitmaps" || s["record"] == "version" ? module : gauges.back())[s["record"]] =
          s;
    }
    if (module["module"]["export_name"] != g.d["module"].get<std::string>() + ".gau")
      out.push_back("info --json: the export name differs from the description");
    if (module["linkage"]["gauges"] != g.d["gauges"].size() || gauges.size() != g.d["gauges"].size())
      return std::vector<std::string>{"info --json lists " + std::to_string(gauges.size()) + " gauges, not " +
                                      std::to_string(g.d["gauges"].size())};
    for (size_t k = 0; k < gauges.size(); ++k)
      CompareGauge(g, k, gauges[k], &out);
    CompareBitmaps(g, module["bitmaps"], &out);
    return out;
  });
}

// `render` of gauge `k` with --gauge SELECTOR (none when empty) at `s`: its
// PNG, or why there is none.
bool RenderCommand(const Gauge &g, size_t k, const std::string &selector, const Setting &s, std::string *png) {
  std::string file = TestTempDir("random_gauges") + "\\" + g.d["module"].get<std::string>() + "_" +
                     std::to_string(k + 1) + (selector.empty() ? "" : "_chosen") + ".png";
  std::vector<std::string> args = {"render", g.module, "-o", file};
  if (!selector.empty()) args.insert(args.end(), {"--gauge", selector});
  for (const auto &[id, v] : s)
    args.push_back("--var"), args.push_back(std::to_string(id) + "=" + Number(v));
  ChildResult r = RunGaugehost(args, CommandDeadlineMs);
  std::ifstream in(file, std::ios::binary);
  *png = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (r.status == 0) return true;
  *png = "render" + (selector.empty() ? "" : " --gauge " + selector) + " exited " + std::to_string(r.status) + ": " +
         r.output;
  return false;
}

TEST(RandomGauges, RendersEqualTheComposition) {
  Server &server = Served();
  ForEachGauge([&](const Gauge &g) {
    std::vector<std::string> out;
    const json &gauges = g.d["gauges"];
    for (size_t k = 0; k < gauges.size(); ++k) {
      const json &d = gauges[k];
      const std::string target =
          "/api/render?module=" + g.d["module"].get<std::string>() + "&gauge=" + std::to_string(k + 1);
      const std::vector<Setting> settings = Settings(g, d);
      std::string served_nan;
      for (const Setting &s : settings) {
        std::string png;
        int status = server.Get(target + Query(s), &png);
        if (status != 200) {
          out.push_back(Of(g, k) + "at " + SettingText(s) + ": /api/render answered " + std::to_string(status) + ": " +
                        png);
          continue;
        }
        if (&s == &settings[1]) served_nan = png;
        for (const std::string &f : ComparePixels(g, d, s, png))
          out.push_back(Of(g, k) + f);
      }
      // render itself, at not-a-number on its command line, the served frame
      // byte for byte: of a module of one gauge without --gauge (its
      // selectors are the gaugehost test's), of several by position and by name.
      const std::vector<std::string> selectors = gauges.size() == 1
                                                     ? std::vector<std::string>{""}
                                                     : std::vector<std::string>{std::to_string(k + 1), NameOf(d)};
      for (const std::string &selector : selectors) {
        std::string png;
        if (!RenderCommand(g, k, selector, settings[1], &png))
          out.push_back(Of(g, k) + png);
        else if (png != served_nan)
          out.push_back(Of(g, k) + "render" + (selector.empty() ? "" : " --gauge " + selector) +
                        " differs from /api/render");
      }
    }
    // Of several gauges, render chooses none and names each.
    if (gauges.size() > 1) {
      std::string said;
      ChildResult r =
          RunGaugehost({"render", g.module, "-o", TestTempDir("random_gauges") + "\\none.png"}, CommandDeadlineMs);
      bool names_each = r.status == 2;
      for (size_t k = 0; k < gauges.size(); ++k)
        names_each =
            names_each && r.output.find(std::to_string(k + 1) + " \"" + NameOf(gauges[k]) + "\"") != std::string::npos;
      if (!names_each) out.push_back("render without --gauge did not refuse naming each gauge: " + r.output);
    }
    return out;
  });
}

// Gauge `d`, the `k`th (from 0) of module `stem`, against its card in /api/gauges.
std::vector<std::string> ServedGauge(const json &d, const std::string &stem, size_t k, const json &served) {
  std::vector<std::string> out;
  const json *card = nullptr;
  for (const json &c : served["gauges"])
    if (c["stem"] == stem && c["gauge"] == k + 1) card = &c;
  if (!card) return {"not served"};
  if ((*card)["error"] != "") return {"served with " + (*card)["error"].dump()};
  if (NameOf(*card) != NameOf(d)) out.push_back("served as " + (*card)["name"].dump());
  std::set<uint32_t> listed;
  for (const json &v : (*card)["variables"])
    listed.insert(v["id"].get<uint32_t>());
  std::set<uint32_t> want = Variables(d);
  if (listed != want) out.push_back("/api/gauges lists other variables than the records read: " + card->dump());
  std::map<uint32_t, Reach> reach = ReachOf(d);
  for (const json &v : (*card)["variables"]) {
    uint32_t id = v["id"];
    const Reach &r = reach[id];
    double low = v["min"].is_number() ? v["min"].get<double>() : NAN;
    double high = v["max"].is_number() ? v["max"].get<double>() : NAN;
    const std::string at = "variable " + std::to_string(id) + " served over " + Number(low) + " .. " + Number(high);
    if (!r.Any()) {
      if (low != NoEffectLow || high != NoEffectHigh || v["changes"] != false)
        out.push_back(at + ", though it changes nothing");
      continue;
    }
    // Where it only may change the drawing (a gate of its own that holds
    // its span shut), the search may rightly find that it changes nothing.
    if (r.must.empty() && v["changes"] == false && low == NoEffectLow && high == NoEffectHigh) continue;
    auto slack = [](double x) { return RangeSlack * std::max(1.0, std::fabs(x)); };
    Interval must = Hull(r.must, {}), may = Hull(r.must, r.may);
    if (!r.must.empty() && !(low <= must.low + slack(must.low) && high >= must.high - slack(must.high)))
      out.push_back(at + ", not covering " + Number(must.low) + " .. " + Number(must.high));
    if (!(low >= may.low - slack(may.low) && high <= may.high + slack(may.high)))
      out.push_back(at + ", past where it can change anything, " + Number(may.low) + " .. " + Number(may.high));
  }
  return out;
}

TEST(RandomGauges, ServedVariablesAndTheirRanges) {
  std::string body;
  // A gauge's ranges are found when a request first needs them, as the page's /api/info does.
  for (const Gauge &g : Gauges())
    for (size_t k = 0; k < g.d["gauges"].size(); ++k) {
      const std::string info =
          "/api/info?module=" + g.d["module"].get<std::string>() + "&gauge=" + std::to_string(k + 1);
      ASSERT_EQ(Served().Get(info, &body), 200) << info << ": " << body;
    }
  ASSERT_EQ(Served().Get("/api/gauges", &body), 200) << body;
  json served = json::parse(body, nullptr, false);
  ASSERT_TRUE(served.is_object()) << body;
  ForEachGauge([&](const Gauge &g) {
    std::vector<std::string> out;
    for (size_t k = 0; k < g.d["gauges"].size(); ++k)
      for (const std::string &f : ServedGauge(g.d["gauges"][k], g.d["module"], k, served))
        out.push_back(Of(g, k) + f);
    return out;
  });
}

} // namespace
