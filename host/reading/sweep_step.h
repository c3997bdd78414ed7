// The values a sweep of one variable takes, from the first to the last,
// one rule wherever a sweep is made: `animate --sweep` and /api/sweep.
#pragma once

#include <stdint.h>

// The value at step `k` of `steps` (0 to steps - 1) from `from` to `to`:
// exactly `from` at the first step and exactly `to` at the last, evenly
// between, never decreasing (or increasing, from a larger `from`), and
// finite wherever both ends are, however far apart they lie.
double SweepStep(double from, double to, uint32_t steps, uint32_t k);
