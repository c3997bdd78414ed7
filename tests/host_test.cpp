// Tests of the host stand-in's own checks, which every other test relies on.
#include "checked_call.h"
#include "test_support.h"

#include <set>

namespace {

uint32_t __attribute__((stdcall)) StdcallTwo(uint32_t a, uint32_t b) { return a * 10 + b; }
uint32_t __attribute__((cdecl)) CdeclTwo(uint32_t a, uint32_t b) { return a * 10 + b; }
double __attribute__((stdcall)) StdcallHalf(uint32_t a) { return a / 2.0; }

TEST(CheckedCall, TellsBalancedFromUnbalancedStacks) {
  CheckedCallResult good = CallChecked(reinterpret_cast<const void *>(&StdcallTwo), {4, 2});
  EXPECT_EQ(good.eax, 42u);
  EXPECT_EQ(good.stack_delta, 0);
  CheckedCallResult bad = CallChecked(reinterpret_cast<const void *>(&CdeclTwo), {4, 2});
  EXPECT_EQ(bad.eax, 42u);
  EXPECT_EQ(bad.stack_delta, -8) << "a routine that leaves its arguments on the stack";
  CheckedCallResult half = CallChecked(reinterpret_cast<const void *>(&StdcallHalf), {5}, true);
  EXPECT_EQ(half.st0, 2.5);
  EXPECT_EQ(half.stack_delta, 0);
}

TEST(ServiceHost, UnassignedSlotsReportInsteadOfCrashing) {
  ServiceHost host;
  auto slots = reinterpret_cast<void **>(host.table());
  for (uint32_t slot : {0u, 30u, 39u, 41u, 63u}) {
    CheckedCallResult r = CallChecked(slots[slot], {});
    EXPECT_EQ(r.stack_delta, 0);
  }
  ASSERT_EQ(host.errors().size(), 5u);
  EXPECT_EQ(host.errors()[1], "call through unassigned services slot 30");
  EXPECT_TRUE(host.calls().empty());
}

TEST(ServiceHost, ResultsAreDistinctPerServiceTableAndCall) {
  std::set<uint32_t> seen;
  for (int table = 0; table < MaxServiceHosts; ++table)
    for (uint32_t slot : {24u, 25u, 26u, 27u, 28u, 29u, 31u, 32u, 33u, 34u, 38u, 40u})
      for (uint64_t n = 0; n < 3; ++n)
        EXPECT_TRUE(seen.insert(ServiceHost::ResultFor(table, slot, n)).second);
}

} // namespace
