// Tests of the host stand-in's own checks, which every other test relies on.
#include <windows.h>

#include "apng.h"
#include "checked_call.h"
#include "gauge_tasks.h"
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

// The call thunk itself, below CallChecked.
struct ThunkOutcome {
  uint32_t eax, pad;
  double st0;
  int32_t stack_delta;
};
extern "C" void gauge_call_checked(const void *routine, const uint32_t *args, uint32_t count, uint32_t returns_double,
                                   ThunkOutcome *out);

// Calls `routine` (no arguments) through the thunk with the caller's ebx,
// esi and edi all set to a pattern; cdecl, keeping the three for its caller.
extern "C" void test_call_with_dirty_registers(const void *routine, ThunkOutcome *out);
__asm__(".text\n"
        "_test_call_with_dirty_registers:\n"
        "  pushl %ebp\n"
        "  movl %esp, %ebp\n"
        "  pushl %ebx\n"
        "  pushl %esi\n"
        "  pushl %edi\n"
        "  pushl 12(%ebp)\n" // out
        "  pushl $0\n"       // returns_double
        "  pushl $0\n"       // count
        "  pushl $0\n"       // args
        "  pushl 8(%ebp)\n"  // routine
        "  movl $0x5A5A5A5A, %ebx\n"
        "  movl %ebx, %esi\n"
        "  movl %ebx, %edi\n"
        "  call _gauge_call_checked\n"
        "  addl $20, %esp\n"
        "  popl %edi\n"
        "  popl %esi\n"
        "  popl %ebx\n"
        "  popl %ebp\n"
        "  ret\n");

uint32_t ThroughThunkWithDirtyRegisters(const void *routine) {
  ThunkOutcome out{};
  test_call_with_dirty_registers(routine, &out);
  EXPECT_EQ(out.stack_delta, 0);
  return out.eax;
}

TEST(CheckedCall, ModuleCodeGetsNothingOfTheHostsInEbxEsiEdi) {
  const struct {
    const char *reg;
    uint8_t code[3]; // mov eax, REG; ret
  } routines[] = {{"ebx", {0x89, 0xD8, 0xC3}}, {"esi", {0x89, 0xF0, 0xC3}}, {"edi", {0x89, 0xF8, 0xC3}}};
  auto *page = static_cast<uint8_t *>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
  ASSERT_TRUE(page);
  for (const auto &r : routines) {
    memcpy(page, r.code, sizeof r.code);
    FlushInstructionCache(GetCurrentProcess(), page, sizeof r.code);
    EXPECT_EQ(ThroughThunkWithDirtyRegisters(page), 0u) << r.reg;
  }
  VirtualFree(page, 0, MEM_RELEASE);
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

// Writes `bytes` bytes to `path` and sets its last write time.
void WriteWithTime(const std::string &path, size_t bytes, uint64_t write_time) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const std::string data(bytes, 'g');
  DWORD put = 0;
  EXPECT_TRUE(WriteFile(f, data.data(), DWORD(bytes), &put, nullptr));
  FILETIME t{DWORD(write_time), DWORD(write_time >> 32)};
  EXPECT_TRUE(SetFileTime(f, nullptr, nullptr, &t));
  CloseHandle(f);
}

TEST(FileStamp, TellsEveryChangeApart) {
  const std::string dir = TestTempDir("host_test"), path = dir + "\\module.gau", other = dir + "\\other.gau";
  DeleteFileA(path.c_str());
  EXPECT_EQ(StampOf(path), FileStamp{}) << "no file";
  constexpr uint64_t Time = 0x01DB123456789ABCull; // a moment in 2024, in 100 ns units
  WriteWithTime(path, 1, Time);
  const FileStamp first = StampOf(path);
  EXPECT_NE(first, FileStamp{});
  EXPECT_EQ(StampOf(path), first) << "an unchanged file keeps its stamp";
  // Size and time changed together so that the one XORed with the other
  // stays the same.
  WriteWithTime(path, 2, Time ^ 1 ^ 2);
  const FileStamp second = StampOf(path);
  EXPECT_NE(second, first);
  WriteWithTime(path, 2, Time ^ 1 ^ 2 ^ 1);
  EXPECT_NE(StampOf(path), second) << "a change of time alone";
  WriteWithTime(path, 3, Time ^ 1 ^ 2 ^ 1);
  EXPECT_NE(StampOf(path), second) << "a change of size alone";
  // Another file of the same size and time, renamed over it.
  const FileStamp before = StampOf(path);
  WriteWithTime(other, 3, Time ^ 1 ^ 2 ^ 1);
  ASSERT_TRUE(MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_NE(StampOf(path), before) << "a new file in its place";
  DeleteFileA(path.c_str());
}

// The delays of every frame of an animated PNG, in its ticks (fcTL's
// delay numerator), in order.
std::vector<uint32_t> ApngDelays(const std::string &png) {
  constexpr size_t SignatureBytes = 8, ChunkHead = 8, ChunkTail = 4, DelayAt = 20;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
           uint32_t(uint8_t(png[at + 2])) << 8 | uint8_t(png[at + 3]);
  };
  std::vector<uint32_t> delays;
  for (size_t at = SignatureBytes; at + ChunkHead <= png.size(); at += ChunkHead + u32(at) + ChunkTail)
    if (png.compare(at + 4, 4, "fcTL") == 0) delays.push_back(u32(at + ChunkHead + DelayAt) >> 16);
  return delays;
}

TEST(Apng, AStillPictureLongerThanOneDelayGoesOnInANewFrame) {
  // A delay is 16 bits of ticks: 65537 equal pictures are 65535 ticks and
  // then 2 more, not a delay that wraps to 0.
  constexpr uint32_t Pictures = 65537;
  ApngEncoder encoder(1);
  RgbImage still;
  still.width = still.height = 1;
  still.rgb = {10, 20, 30};
  for (uint32_t k = 0; k < Pictures; ++k)
    ASSERT_TRUE(encoder.Add(still));
  std::string png;
  ASSERT_TRUE(encoder.Finish(&png));
  EXPECT_EQ(ApngDelays(png), (std::vector<uint32_t>{65535, 2}));
}

} // namespace
