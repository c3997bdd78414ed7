/*
 * Accumulates the digits in 64 bits, refusing once past the limit, and writes `*id` only on
 * success.
 */
#include "variable_id.h"

bool ParseVarId(std::string_view digits, uint32_t *id) {
  constexpr uint64_t Largest = 0xFFFFFFFFull;
  if (digits.empty()) return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
    if (n > Largest) return false;
  }
  *id = uint32_t(n);
  return true;
}
