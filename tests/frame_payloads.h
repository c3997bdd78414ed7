// Payloads for the worker channel's tests.
#pragma once

#include <stddef.h>

#include <string>

// Payloads round the one-write limit of a frame (4096 bytes), the empty
// one, and one of a rendered frame's size.
inline const size_t PayloadSizes[] = {0, 1, 4091, 4092, 4093, 4094, 4095, 4096, 4097, 1u << 20};

inline std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char(i * 131 + n);
  return s;
}
