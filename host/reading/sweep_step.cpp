#include "sweep_step.h"

#include <cmath>

double SweepStep(double from, double to, uint32_t steps, uint32_t k) {
  if (k == 0 || steps < 2) return from;
  if (k >= steps - 1) return to;
  // lerp takes ends of opposite signs apart, so that their span never
  // overflows, and keeps every step within them.
  return std::lerp(from, to, double(k) / double(steps - 1));
}
