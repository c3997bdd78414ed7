// gauge_bench: what the modules cost, each figure a ratio against a floor
// measured in the same run on the same machine.
//
//   gauge_bench DIST_DIR BENCH_MODULE_DIR
//
// (`gauge_bench worker HANDLE` is the worker child it starts itself, to time
// the trip to a worker without the HTTP exchange.)
//
// Subject and floor are timed in alternating samples so that drift in the
// machine's speed falls on both; each figure is the median of its samples,
// with the spread (lowest to highest sample) beside it.
#include <winsock2.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "gauge_tasks.h"
#include "gauge_loader.h"
#include "renderer.h"

namespace {

constexpr int Samples = 21;
constexpr int CallsPerSample = 200000;
constexpr int LoadsPerSample = 100;
constexpr int FramesPerSample = 40;
// A callback against the baseline, both called directly on the bare
// services table: on values that change a little each call, as in flight,
// and on values in no order.
constexpr double SteadyCallbackGoal = 1.5;
constexpr double RandomCallbackGoal = 2.4;
constexpr size_t SequenceLength = 4096;                        // a power of two
constexpr double RadarTopMetres = 1700.0;                      // past the 5000 ft cap
constexpr double AoaLowDrive = 7000.0, AoaHighDrive = 27400.0; // past both ends of the clamp
constexpr uint32_t BareVarCount = 512;
constexpr double LoadGoal = 1.2;
constexpr uint32_t SizeGoalSlack = 4096;
constexpr int ServedFramesPerSample = 20;
constexpr double RenderGoal = 20;

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return double(now.QuadPart) / double(frequency.QuadPart);
}

struct Stats {
  double median, low, high;
};
Stats Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// Seconds per unit of each of `runs`, sampled in turn so that drift in the
// machine's speed falls on all of them.
std::vector<Stats> CompareAll(const std::vector<std::function<void()>> &runs, int units) {
  std::vector<std::vector<double>> seconds(runs.size());
  for (const auto &run : runs)
    run(); // warm each
  for (int s = 0; s < Samples; ++s)
    for (size_t i = 0; i < runs.size(); ++i) {
      const double t0 = Seconds();
      runs[i]();
      seconds[i].push_back((Seconds() - t0) / units);
    }
  std::vector<Stats> out;
  for (const auto &v : seconds)
    out.push_back(Summarise(v));
  return out;
}

// Seconds per unit of `subject` and `floor`, sampled alternately.
std::pair<Stats, Stats> Compare(const std::function<void()> &subject, const std::function<void()> &floor, int units) {
  const std::vector<Stats> both = CompareAll({subject, floor}, units);
  return {both[0], both[1]};
}

std::string Time(const Stats &s) {
  auto one = [](double seconds) {
    char text[32];
    if (seconds < 1e-6)
      snprintf(text, sizeof text, "%.1f ns", seconds * 1e9);
    else if (seconds < 1e-3)
      snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    else
      snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
    return std::string(text);
  };
  return one(s.median) + " (" + one(s.low) + " to " + one(s.high) + ")";
}

void Row(const std::string &measure, const std::string &subject, const std::string &floor, double ratio,
         const std::string &goal, bool met) {
  std::printf("| %s | %s | %s | %.2f | %s | %s |\n", measure.c_str(), subject.c_str(), floor.c_str(), ratio,
              goal.c_str(),
              goal == "none" ? "-"
              : met          ? "yes"
                             : "no");
}

[[noreturn]] void Die(const std::string &why) {
  std::fprintf(stderr, "gauge_bench: %s\n", why.c_str());
  std::exit(1);
}

// The bare services table the callbacks are measured on: HostVarRefresh
// copies the variable from a plain array and returns, so that a callback's
// figure is its own work and its one service call.
double g_bare_vars[BareVarCount];
uint32_t FRAME_STDCALL BareRefresh(HostVarSlot *slot) {
  slot->value = g_bare_vars[slot->var_id % BareVarCount];
  return 1;
}
PanelServices BareServices() {
  PanelServices table{};
  table.HostVarRefresh = BareRefresh;
  return table;
}
PanelServices g_bare = BareServices();

// Values from `low` to `high` and back in small steps, as a height or an
// angle changes from one frame to the next.
std::vector<double> SteadySequence(double low, double high) {
  std::vector<double> v(SequenceLength);
  const size_t half = SequenceLength / 2;
  for (size_t i = 0; i < SequenceLength; ++i)
    v[i] = low + (high - low) * double(i < half ? i : SequenceLength - i) / double(half);
  return v;
}

// Values spread evenly over `low` to `high` in no order (a fixed seed).
std::vector<double> RandomSequence(double low, double high) {
  std::vector<double> v(SequenceLength);
  uint32_t state = 12345;
  for (double &x : v) {
    state = state * 1664525u + 1013904223u;
    x = low + (high - low) * double(state >> 8) / double(1u << 24);
  }
  return v;
}

// Calls `cb` directly once a value of `values`, each stored in `slot` first
// as the host would; the sum keeps the results alive. Not inlined, so that
// every callback is timed through the same code.
__attribute__((noinline)) double CallDirect(ValueCallback cb, HostVarSlot *slot, const double *values, int calls) {
  double sum = 0;
  for (int i = 0; i < calls; ++i) {
    slot->value = values[size_t(i) & (SequenceLength - 1)];
    sum += cb(slot);
  }
  return sum;
}
volatile double g_sink;

// A module loaded and installed, with its callbacks at hand.
struct Bench {
  OpenedGauge gauge;
  RunningGauge run;
  explicit Bench(const std::string &path) {
    std::string error;
    if (!OpenGauge(path, &gauge, &error) || !InstallGauge(gauge, &run, &error)) Die(error);
    run.host.keep_log = false;
    run.host.SetVar(2, 0.0);
    run.host.SetVar(61, 60.0);
    run.host.SetVar(73, 300.0);
    run.host.SetVar(349, 12000.0);
  }
  // The callback at `slot_offset` in element `index`, with its slot.
  std::pair<ValueCallback, HostVarSlot *> Callback(size_t index, size_t slot_offset) {
    uint8_t *e = reinterpret_cast<uint8_t *>(gauge.tree.elements.at(index).record);
    HostVarSlot *slot = reinterpret_cast<HostVarSlot *>(e + slot_offset);
    ValueCallback cb;
    memcpy(&cb, e + slot_offset + sizeof(HostVarSlot), sizeof cb);
    return {cb, slot};
  }
  std::function<void()> Calls(size_t index, size_t slot_offset) {
    auto [cb, slot] = Callback(index, slot_offset);
    return [this, cb, slot] {
      for (int i = 0; i < CallsPerSample; ++i)
        run.session->CallValueCallback(cb, slot);
    };
  }
  // Calls of `cb` on the bare table, one value of `values` each; the
  // module's own table is back in place after each sample.
  std::function<void()> Direct(ValueCallback cb, HostVarSlot *slot, const std::vector<double> &values) {
    return [this, cb, slot, &values] {
      gauge.module->AttachServices(&g_bare);
      g_sink = CallDirect(cb, slot, values.data(), CallsPerSample);
      gauge.module->AttachServices(run.host.table());
    };
  }
};

uint32_t ResourceBytes(HMODULE module) {
  uint32_t total = 0;
  struct Walk {
    static BOOL CALLBACK Language(HMODULE m, LPCSTR type, LPCSTR name, WORD language, LONG_PTR total) {
      HRSRC r = FindResourceExA(m, type, name, language);
      *reinterpret_cast<uint32_t *>(total) += SizeofResource(m, r);
      return TRUE;
    }
    static BOOL CALLBACK Name(HMODULE m, LPCSTR type, LPSTR name, LONG_PTR total) {
      return EnumResourceLanguagesA(m, type, name, Language, total);
    }
    static BOOL CALLBACK Type(HMODULE m, LPSTR type, LONG_PTR total) {
      return EnumResourceNamesA(m, type, Name, total);
    }
  };
  EnumResourceTypesA(module, Walk::Type, reinterpret_cast<LONG_PTR>(&total));
  return total;
}

std::string Machine() {
  char cpu[256] = "unknown processor";
  DWORD size = sizeof cpu;
  RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "ProcessorNameString",
               RRF_RT_REG_SZ, nullptr, cpu, &size);
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const char *(*wine_version)() = reinterpret_cast<const char *(*)()>(
      reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
  std::string text = std::string(cpu) + ", " + std::to_string(info.dwNumberOfProcessors) + " logical processors";
  if (wine_version) text += ", Wine " + std::string(wine_version());
  return text;
}

// One keep-alive connection to `gaugehost serve`.
class HttpClient {
public:
  explicit HttpClient(uint16_t port) : port_(port) {
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_, reinterpret_cast<sockaddr *>(&at), sizeof at)) Die("cannot connect to gaugehost serve");
    BOOL no_delay = TRUE;
    setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char *>(&no_delay), sizeof no_delay);
  }
  ~HttpClient() { closesocket(socket_); }
  // The body of a 200 answer to GET `target`.
  std::string Get(const std::string &target) {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n\r\n";
    if (send(socket_, request.data(), int(request.size()), 0) != int(request.size())) Die("send failed");
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
      Receive();
    if (buffer_.compare(0, 12, "HTTP/1.1 200") != 0) Die("gaugehost serve answered " + buffer_.substr(0, 40));
    size_t length_at = buffer_.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > end) Die("no Content-Length");
    size_t length = std::stoul(buffer_.substr(length_at + 16));
    while (buffer_.size() < end + 4 + length)
      Receive();
    std::string body = buffer_.substr(end + 4, length);
    buffer_.erase(0, end + 4 + length);
    return body;
  }

private:
  void Receive() {
    char chunk[65536];
    int n = recv(socket_, chunk, sizeof chunk, 0);
    if (n <= 0) Die("gaugehost serve closed the connection");
    buffer_.append(chunk, size_t(n));
  }
  uint16_t port_;
  SOCKET socket_;
  std::string buffer_;
};

// `gaugehost serve --port 0` on the shipped modules; the port it chose.
uint16_t StartServer(ChildProcess *server, const std::string &dist, const std::vector<std::string> &modules) {
  void *read_end, *write_end;
  if (!CreatePrivatePipe(&read_end, &write_end)) Die("no pipe");
  std::string command = "\"" + dist + "/gaugehost.exe\" serve --port 0";
  for (const std::string &m : modules)
    command += " \"" + m + "\"";
  if (!server->Start(command, nullptr, write_end, nullptr)) Die("cannot start gaugehost serve");
  CloseHandleIfOpen(&write_end);
  std::string line;
  char c;
  DWORD got;
  while (ReadFile(read_end, &c, 1, &got, nullptr) && got && c != '\n')
    line += c;
  CloseHandleIfOpen(&read_end);
  size_t colon = line.rfind(':');
  if (line.rfind("gaugehost: serving", 0) != 0 || colon == std::string::npos) Die("serve said: " + line);
  return uint16_t(std::stoul(line.substr(colon + 1)));
}

} // namespace

int main(int argc, char **argv) {
  // The worker child that times the trip to a worker: it runs what gaugehost's does.
  if (argc == 4 && std::string(argv[1]) == "worker")
    return RunWorkerChild(RunGaugeTask, std::stoul(argv[2]), std::stoul(argv[3]));
  if (argc != 3) Die("usage: gauge_bench DIST_DIR BENCH_MODULE_DIR");
  const std::string dist = argv[1], benches = argv[2];
  const std::string radar_path = dist + "/Brennox_Height.gau", aoa_path = dist + "/Tessik_Incidence.gau";
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
  g_bare_vars[61] = 60.0; // the angle-of-attack gauge's gate open

  std::printf("Measured on %s; %d samples a figure, median (lowest to highest).\n\n", Machine().c_str(), Samples);
  std::printf("| measure | subject | floor | ratio | goal | met |\n|---|---|---|---|---|---|\n");

  {
    Bench radar(radar_path), aoa(aoa_path), baseline(benches + "/Bench_Baseline.gau");
    // The host stand-in's own path: the baseline through it, against the
    // same baseline called directly on the bare table.
    auto [base_cb, base_slot] = baseline.Callback(2, offsetof(NeedleElement, var)); // the test gauge's needle
    const std::vector<double> level(SequenceLength, 0.0);
    {
      auto [subject, base] = Compare(baseline.Calls(2, offsetof(NeedleElement, var)),
                                     baseline.Direct(base_cb, base_slot, level), CallsPerSample);
      Row("host stand-in's call path, per call", Time(subject), "direct call: " + Time(base),
          subject.median / base.median, "none", true);
    }
    const struct {
      const char *name;
      Bench &bench;
      size_t index, slot_offset;
      double low, high; // the range the sequences cover
      bool has_goal;    // false for a floor of its own
    } callbacks[] = {
        {"RadarHeightCallback", radar, 1, offsetof(MovingImageElement, y_var), 0.0, RadarTopMetres, true},
        {"the radar's height alone (baseline's bar)", baseline, 1, offsetof(MovingImageElement, y_var), 0.0,
         RadarTopMetres, false},
        {"ConstantOneCallback", radar, 1, offsetof(MovingImageElement, x_var), 0.0, RadarTopMetres, true},
        {"AoaNeedleCallback", aoa, 1, offsetof(NeedleElement, var), AoaLowDrive, AoaHighDrive, true},
    };
    for (const auto &c : callbacks) {
      auto [cb, slot] = c.bench.Callback(c.index, c.slot_offset);
      const struct {
        const char *name;
        std::vector<double> values;
        double goal;
      } sequences[] = {{"steady", SteadySequence(c.low, c.high), SteadyCallbackGoal},
                       {"random", RandomSequence(c.low, c.high), RandomCallbackGoal}};
      for (const auto &q : sequences) {
        auto [subject, base] =
            Compare(c.bench.Direct(cb, slot, q.values), baseline.Direct(base_cb, base_slot, q.values), CallsPerSample);
        const double ratio = subject.median / base.median;
        char goal[32] = "none";
        if (c.has_goal) snprintf(goal, sizeof goal, "at most %.1f", q.goal);
        Row(std::string(c.name) + ", " + q.name + " values, per call", Time(subject), "bare: " + Time(base), ratio,
            goal, ratio <= q.goal);
      }
    }
  }

  const struct {
    const char *name;
    std::string path, empty;
  } modules[] = {{"Brennox_Height", radar_path, benches + "/Bench_Empty_Radar.gau"},
                 {"Tessik_Incidence", aoa_path, benches + "/Bench_Empty_Aoa.gau"}};
  for (const auto &m : modules) {
    auto cycle = [](const std::string &path) {
      return [path] {
        for (int i = 0; i < LoadsPerSample; ++i) {
          HMODULE h = LoadLibraryA(path.c_str());
          if (!h || !GetProcAddress(h, "Linkage") || !GetProcAddress(h, "ImportTable")) Die("cannot load " + path);
          FreeLibrary(h);
        }
      };
    };
    auto [subject, base] = Compare(cycle(m.path), cycle(m.empty), LoadsPerSample);
    double ratio = subject.median / base.median;
    Row(std::string(m.name) + ", load, bind, unload", Time(subject), Time(base), ratio, "at most 1.2",
        ratio <= LoadGoal);
  }

  for (const auto &m : modules) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadFileBytes(m.path, &bytes, &error)) Die(error);
    HMODULE h = LoadLibraryA(m.path.c_str());
    uint32_t resources = ResourceBytes(h);
    FreeLibrary(h);
    char subject[64], floor[64], goal[64];
    snprintf(subject, sizeof subject, "%zu bytes", bytes.size());
    snprintf(floor, sizeof floor, "%u resource bytes", resources);
    snprintf(goal, sizeof goal, "at most %.3f (+4 KiB)", double(resources + SizeGoalSlack) / resources);
    Row(std::string(m.name) + ", file size", subject, floor, double(bytes.size()) / resources, goal,
        bytes.size() <= resources + SizeGoalSlack);
  }

  for (const auto &m : modules) {
    Bench b(m.path);
    std::vector<Bitmap> bitmaps;
    std::string error;
    if (!LoadElementBitmaps(b.gauge, &bitmaps, &error)) Die(error);
    RgbImage frame;
    auto draw = [&] {
      for (int i = 0; i < FramesPerSample; ++i) {
        std::vector<ElementDrive> drives;
        if (!RunCallbacks(b.gauge, b.run, &drives, false, &error) ||
            !RenderGauge(b.gauge.tree, bitmaps, drives, &frame, &error))
          Die(error);
      }
    };
    draw();
    std::vector<uint8_t> from(frame.rgb.size(), 1), to(frame.rgb.size());
    auto copy = [&] {
      for (int i = 0; i < FramesPerSample; ++i) {
        memcpy(to.data(), from.data(), from.size());
        from[size_t(i) % from.size()] ^= to[0]; // keep the copies from folding into one
      }
    };
    auto [subject, base] = Compare(draw, copy, FramesPerSample);
    char fps[64];
    snprintf(fps, sizeof fps, "%.0f frames/s: ", 1.0 / subject.median);
    Row(std::string(m.name) + ", render " + std::to_string(frame.width) + " x " + std::to_string(frame.height),
        fps + Time(subject), "copy of as many pixels: " + Time(base), subject.median / base.median, "at most 20",
        subject.median / base.median <= RenderGoal);
  }

  // A frame as scripts get it through /api/render and as the workbench page
  // gets it through /api/pixels, and their parts, each timed in turn in the
  // same samples: drawing it as the worker does (install, callbacks,
  // teardown, the renderer), encoding its PNG (not for the page's), the
  // trip to a worker child (its whole answer less those), and the HTTP
  // exchange (the served frame less the worker's answer).
  ChildProcess server;
  HttpClient client(StartServer(&server, dist, {radar_path, aoa_path}));
  const struct {
    const char *stem, *query;
    std::map<uint32_t, double> vars;
  } frames[] = {{"Brennox_Height", "&v73=152.4&v2=0", {{73, 152.4}, {2, 0}}},
                {"Tessik_Incidence", "&v349=14965&v61=60", {{349, 14965}, {61, 60}}}};
  for (const auto &f : frames) {
    const std::string path = dist + "/" + f.stem + ".gau";
    OpenedGauge gauge;
    std::vector<Bitmap> bitmaps;
    std::string error, png, served, from_worker;
    if (!OpenGauge(path, &gauge, &error) || !LoadElementBitmaps(gauge, &bitmaps, &error)) Die(error);
    RgbImage frame;
    auto draw = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i) {
        RunningGauge run;
        for (const auto &[id, value] : f.vars)
          run.host.SetVar(id, value);
        std::vector<ElementDrive> drives;
        if (!InstallGauge(gauge, &run, &error) || !RunCallbacks(gauge, run, &drives, true, &error) ||
            !TeardownGauge(&run, &error) || !RenderGauge(gauge.tree, bitmaps, drives, &frame, &error))
          Die(error);
      }
    };
    auto encode = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i)
        if (!EncodePng(frame, &png)) Die("cannot encode the frame");
    };
    ModuleWorker worker(path, DefaultWorkerTimeoutMs);
    auto through_worker = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i)
        if (WorkerReply reply = RenderPngInWorker(worker, path, 1, f.vars, &from_worker);
            reply.status != WorkerReply::Done)
          Die(reply.message);
    };
    const std::string target = std::string("/api/render?module=") + f.stem + f.query;
    auto through_server = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i)
        served = client.Get(target);
    };
    RgbImage unencoded;
    auto through_worker_unencoded = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i)
        if (WorkerReply reply = RenderInWorker(worker, path, 1, f.vars, &unencoded); reply.status != WorkerReply::Done)
          Die(reply.message);
    };
    const std::string pixels_target = std::string("/api/pixels?module=") + f.stem + f.query;
    std::string pixels;
    auto through_server_unencoded = [&] {
      for (int i = 0; i < ServedFramesPerSample; ++i)
        pixels = client.Get(pixels_target);
    };
    const std::vector<Stats> t =
        CompareAll({draw, encode, through_worker, through_server, through_worker_unencoded, through_server_unencoded},
                   ServedFramesPerSample);
    constexpr size_t PixelsHeaderBytes = 8, PixelsBytesPerPixel = 4;
    if (served != png || from_worker != png || unencoded.rgb != frame.rgb ||
        pixels.size() != PixelsHeaderBytes + PixelsBytesPerPixel * frame.rgb.size() / 3)
      Die(std::string("the served frame of ") + f.stem + " differs from the one drawn here");
    // A row of a path's part: its share of that path's whole.
    auto part = [&](const std::string &path, const Stats &whole, const std::string &bytes, const std::string &what,
                    const std::string &subject, double seconds) {
      Row(std::string(f.stem) + ", " + path + ": " + what, subject, "the whole: " + Time(whole) + ", " + bytes,
          seconds / whole.median, "none", true);
    };
    auto ms = [](double seconds) {
      char text[32];
      snprintf(text, sizeof text, "%.2f ms", seconds * 1e3);
      return std::string(text);
    };
    const std::string png_bytes = std::to_string(png.size()) + " PNG bytes";
    const char *render_path = "frame through /api/render";
    const double trip = t[2].median - t[0].median - t[1].median, exchange = t[3].median - t[2].median;
    part(render_path, t[3], png_bytes, "drawing", Time(t[0]), t[0].median);
    part(render_path, t[3], png_bytes, "encoding the PNG", Time(t[1]), t[1].median);
    part(render_path, t[3], png_bytes, "the trip to the worker",
         ms(trip) + " (its answer " + Time(t[2]) + " less both)", trip);
    part(render_path, t[3], png_bytes, "the HTTP exchange", ms(exchange) + " (the whole less the worker's answer)",
         exchange);
    const std::string pixel_bytes = std::to_string(pixels.size()) + " bytes";
    const char *page_path = "the page's frame through /api/pixels";
    const double page_trip = t[4].median - t[0].median, page_exchange = t[5].median - t[4].median;
    part(page_path, t[5], pixel_bytes, "drawing", Time(t[0]), t[0].median);
    part(page_path, t[5], pixel_bytes, "the trip to the worker",
         ms(page_trip) + " (its answer " + Time(t[4]) + " less the drawing)", page_trip);
    part(page_path, t[5], pixel_bytes, "the HTTP exchange", ms(page_exchange) + " (the whole less the worker's answer)",
         page_exchange);
  }
  return 0;
}
