// A gauge runs in the simulator's frame loop for hours, on whatever threads
// the host uses: these tests load and run each module many times over, and
// call its callbacks from several threads at once.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "checked_call.h"
#include "test_support.h"

namespace {

constexpr int Rounds = 10000;
constexpr int WarmUpRounds = 1000;
constexpr int CallsPerRound = 100;
// Growth allowed after warm-up: allocator and loader bookkeeping settle in
// steps, a leak grows with every round.
constexpr size_t PrivateBytesSlack = 256 * 1024;
constexpr uintptr_t HandleSlack = 16 * 4; // handle values step by 4

// What the process holds, measured in ways Wine answers too (it reports
// no handle count and no private usage): the value the next new handle
// gets, which grows while handles leak, and the private memory committed.
struct Usage {
  uintptr_t next_handle = 0;
  size_t private_bytes = 0;
};

Usage Now() {
  Usage u;
  HANDLE probe = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  u.next_handle = reinterpret_cast<uintptr_t>(probe);
  CloseHandle(probe);
  MEMORY_BASIC_INFORMATION region;
  for (const uint8_t *p = nullptr; VirtualQuery(p, &region, sizeof region) == sizeof region;) {
    if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) u.private_bytes += region.RegionSize;
    const uint8_t *next = static_cast<const uint8_t *>(region.BaseAddress) + region.RegionSize;
    if (next <= p) break;
    p = next;
  }
  return u;
}

// Every value callback of the module's tree, with the slot it is handed.
struct CallbackSite {
  ValueCallback callback;
  HostVarSlot *slot;
};
std::vector<CallbackSite> Callbacks(const uint8_t *root) {
  std::vector<CallbackSite> sites;
  std::vector<const uint8_t *> pending{root};
  while (!pending.empty()) {
    const uint8_t *e = pending.back();
    pending.pop_back();
    std::vector<size_t> slots = U32(e, 0) == 5   ? std::vector<size_t>{60, 112}
                                : U32(e, 0) == 1 ? std::vector<size_t>{60}
                                                 : std::vector<size_t>{};
    for (size_t s : slots)
      sites.push_back({reinterpret_cast<ValueCallback>(const_cast<uint8_t *>(Ptr(e, s + 28))),
                       reinterpret_cast<HostVarSlot *>(const_cast<uint8_t *>(e) + s)});
    for (const uint8_t *next = Ptr(e, 40); next && U32(next, 0); next += 4)
      pending.push_back(Ptr(next, 0));
  }
  return sites;
}

class Endurance : public ::testing::TestWithParam<std::string> {};

TEST_P(Endurance, TenThousandRoundsNeitherFailNorGrow) {
  Usage warm{};
  for (int round = 0; round < Rounds; ++round) {
    if (round == WarmUpRounds) warm = Now();
    std::string error;
    auto module = GaugeModule::Load(GetParam(), &error);
    ASSERT_TRUE(module) << "round " << round << ": " << error;
    ServiceHost host;
    host.keep_log = false;
    host.SetVar(2, 0.0);
    host.SetVar(61, 60.0);
    GaugeSession session(*module, host);
    session.Install(uint32_t(round));
    auto sites = Callbacks(reinterpret_cast<const uint8_t *>(Ptr(Ptr(module->gauge(), 8), 0)));
    ASSERT_FALSE(sites.empty());
    for (int call = 0; call < CallsPerRound; ++call)
      for (const CallbackSite &site : sites) {
        host.SetVar(site.slot->var_id, 100.0 + call);
        double v = session.CallValueCallback(site.callback, site.slot);
        ASSERT_FALSE(std::isnan(v)) << "round " << round;
      }
    session.Teardown();
    ASSERT_TRUE(session.errors().empty()) << "round " << round << ": " << session.errors()[0];
  }
  Usage end = Now();
  ASSERT_GT(warm.private_bytes, 0u) << "the measure must see the process";
  EXPECT_LE(end.next_handle, warm.next_handle + HandleSlack) << "next handle after warm-up " << warm.next_handle;
  EXPECT_LE(end.private_bytes, warm.private_bytes + PrivateBytesSlack)
      << "private bytes after warm-up " << warm.private_bytes;
}

std::string Name(const ::testing::TestParamInfo<std::string> &info) {
  std::string n = BaseName(info.param);
  return n.substr(0, n.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Shipped, Endurance,
                         ::testing::Values(DistModulePath("Brennox_Height"), DistModulePath("Tessik_Incidence")), Name);

// The callbacks' results as the gauges define them.
double RadarTravel(double altitude, double ground) {
  static const double rows[][3] = {{200, 80, 0.17},    {300, 97, 0.13},    {400, 110, 0.1},    {600, 130, 0.09},
                                   {700, 139, 0.08},   {800, 147, 0.07},   {900, 154, 0.06},   {1000, 160, 0.05},
                                   {1200, 170, 0.045}, {1400, 179, 0.04},  {1600, 187, 0.035}, {1800, 194, 0.03},
                                   {2000, 200, 0.017}, {3000, 217, 0.013}, {4000, 230, 0.01}};
  double h = (altitude - ground * 0.00390625) * 3.2808, travel = 0.4 * h;
  for (const auto &r : rows)
    if (h > r[0]) travel = r[1] + r[2] * (h - r[0]);
  return h > 5000 ? 240.0 : travel;
}
double AoaDrive(double drive, double gate) {
  if (drive > 26400)
    drive = 26400;
  else if (!(drive >= 8000))
    drive = 8000;
  return gate >= 50 ? drive : 0.0;
}

constexpr int Threads = 8;
constexpr int CallsPerThread = 20000;

// Eight threads call one callback at once, each with its own argument slot
// and values. Every call refreshes the one gauge-level slot, so its value
// is held for a whole phase; the phases use different values.
void RunPhases(const std::string &module_name, size_t callback_offset, uint32_t level_var,
               const std::vector<double> &level_values, double (*reference)(double, double), double low, double high,
               int refreshes_per_call = 1) {
  LoadedGauge g(DistModulePath(module_name));
  g.host->keep_log = false;
  g.session->Install(0);
  const uint8_t *element = Ptr(Ptr(g.root(), 40), 0);
  const void *callback = Ptr(element, callback_offset);
  for (double level : level_values) {
    SCOPED_TRACE("gauge-level value " + std::to_string(level));
    g.host->SetVar(level_var, level);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t)
      threads.emplace_back([&, t] {
        std::mt19937 random(uint32_t(t * 7919 + level));
        std::uniform_real_distribution<double> value(low, high);
        HostVarSlot own{};
        for (int i = 0; i < CallsPerThread; ++i) {
          own.value = value(random);
          double expected = reference(own.value, level);
          double got = CallChecked(callback, {Addr(&own)}, true).st0;
          if (Bits(got) != Bits(expected)) wrong.fetch_add(1);
        }
      });
    for (auto &t : threads)
      t.join();
    EXPECT_EQ(wrong.load(), 0);
  }
  // GaugeInstall's four calls, then the callbacks' refreshes, none lost.
  EXPECT_EQ(g.host->call_count(), uint64_t(4 + refreshes_per_call * level_values.size() * Threads * CallsPerThread));
}

TEST(Concurrency, RadarHeightFromEightThreads) {
  RunPhases("Brennox_Height", 140, 2, {0.0, 256000.0, -12800.0, 5120.0}, RadarTravel, -200.0, 3000.0);
}

TEST(Concurrency, AoaNeedleFromEightThreads) {
  RunPhases("Tessik_Incidence", 88, 61, {60.0, 49.999, 50.0, 0.0}, AoaDrive, 0.0, 30000.0);
}

TEST(Concurrency, ConstantOneFromEightThreads) {
  RunPhases(
      "Brennox_Height", 88, 2, {0.0}, [](double, double) { return 1.0; }, -1e9, 1e9, 0);
}

} // namespace
