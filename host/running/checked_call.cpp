#include "checked_call.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "activity.h"

namespace {
struct RawOutcome {
  uint32_t eax;
  uint32_t pad;
  double st0;
  int32_t stack_delta;
};
} // namespace

extern "C" void gauge_call_checked(const void *routine, const uint32_t *args, uint32_t count, uint32_t returns_double,
                                   RawOutcome *out);

namespace {
// Bytes between a called routine's frame and the host's frames above it,
// which no code of the host writes while the routine runs.
constexpr size_t GuardWords = 128; // 1 KiB
constexpr uint64_t GuardPattern = 0xA5A5A5A5A5A5A5A5ull;

// Its only local is the guard, so the guard lies right above the thunk's
// frame: a routine that writes up over its caller's stack runs into it
// before it reaches any frame of the host's. True when the guard is whole.
__attribute__((noinline)) bool GuardedCall(const void *routine, std::initializer_list<uint32_t> args,
                                           bool returns_double, RawOutcome *out) {
  uint64_t guard[GuardWords];
  for (uint64_t &word : guard)
    word = GuardPattern;
  // The guard is in memory before the call, and read from memory after it.
  __asm__ volatile("" : : "r"(guard) : "memory");
  gauge_call_checked(routine, args.begin(), static_cast<uint32_t>(args.size()), returns_double ? 1 : 0, out);
  __asm__ volatile("" : : "r"(guard) : "memory");
  uint64_t differs = 0;
  for (uint64_t word : guard)
    differs |= word ^ GuardPattern;
  return differs == 0;
}
} // namespace

CheckedCallResult CallChecked(const void *routine, std::initializer_list<uint32_t> args, bool returns_double) {
  RawOutcome out{};
  ModuleCodeScope in_module;
  if (!GuardedCall(routine, args, returns_double, &out)) {
    const std::string fault = "wrote over its caller's stack";
    if (!ReportModuleFault(fault)) throw std::runtime_error(fault);
  }
  return {.eax = out.eax, .st0 = out.st0, .stack_delta = out.stack_delta};
}

// x87 control word: precision control in bits 8 and 9.
constexpr uint16_t X87PrecisionMask = 0x0300;
constexpr uint16_t X87Precision24 = 0x0000;
constexpr uint16_t X87Precision53 = 0x0200;
constexpr uint16_t X87Precision64 = 0x0300;

uint16_t SetX87Precision(int mantissa_bits) {
  uint16_t before = 0;
  __asm__ volatile("fnstcw %0" : "=m"(before));
  uint16_t pc = mantissa_bits == 24   ? X87Precision24
                : mantissa_bits == 53 ? X87Precision53
                : mantissa_bits == 64 ? X87Precision64
                                      : throw std::invalid_argument("x87 precision is 24, 53 or 64 bits");
  uint16_t after = static_cast<uint16_t>((before & ~X87PrecisionMask) | pc);
  __asm__ volatile("fldcw %0" : : "m"(after));
  return before;
}

void RestoreX87ControlWord(uint16_t control_word) { __asm__ volatile("fldcw %0" : : "m"(control_word)); }
