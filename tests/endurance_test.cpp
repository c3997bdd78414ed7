// A gauge runs in the simulator's frame loop for hours, on whatever threads
// the host uses: these tests load and run each module many times over, and
// call its callbacks from several threads at once.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

#include "checked_call.h"
#include "reference.h"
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

// Host variables the shipped gauges read.
constexpr uint32_t GroundVar = 2, GateVar = 61, AltitudeVar = 73, NeedleDriveVar = 349;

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
    host.SetVar(GroundVar, 0.0);
    host.SetVar(GateVar, 60.0);
    GaugeSession session(*module, host);
    session.Install(uint32_t(round));
    for (int call = 0; call < CallsPerRound; ++call) {
      host.SetVar(AltitudeVar, 100.0 + call);
      host.SetVar(NeedleDriveVar, 10000.0 + call);
      auto drives = session.UpdateElements(); // every callback of every element
      ASSERT_EQ(drives.size(), 2u);
      ASSERT_FALSE(std::isnan(drives[1].x) || std::isnan(drives[1].y) || std::isnan(drives[1].needle))
          << "round " << round;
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

double RadarTravel(double altitude, double ground) {
  return reference::RadarTravel(reference::RadarHeight(altitude, ground));
}
using reference::AoaDrive;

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
