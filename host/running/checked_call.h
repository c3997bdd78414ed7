// Calls into a module the way the host does (stdcall), checking that the
// called routine removed exactly its own arguments from the stack.
#pragma once

#include <stdint.h>

#include <initializer_list>

struct CheckedCallResult {
  uint32_t eax;        // 32-bit result of a routine
  double st0;          // 64-bit result of a value callback (only when asked for)
  int32_t stack_delta; // stack pointer after the call less what stdcall leaves: 0 when balanced
};

// Calls `routine` with `args` pushed last first. With `returns_double` the
// x87 top of stack is popped into st0, as a value callback leaves it.
CheckedCallResult CallChecked(const void *routine, std::initializer_list<uint32_t> args, bool returns_double = false);

// Sets the x87 precision control of this thread (24, 53 or 64 bits) and
// returns the control word that stood before, for RestoreX87ControlWord.
uint16_t SetX87Precision(int mantissa_bits);
void RestoreX87ControlWord(uint16_t control_word);
