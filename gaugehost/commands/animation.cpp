#include "animation.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "decimal_text.h"
#include "sweep_step.h"
#include "variable_id.h"

namespace {

// Flight times are written in decimals, frame times computed: a frame at
// 12.3 s takes the row written "12.3" even when the two differ in the last
// bits. Times are compared as offsets from the window's start, within an
// absolute tolerance: a few units in the last place of the flight's largest
// time (under a microsecond for Unix times in seconds), and no less than a
// nanosecond, so far below any sample period a frame rate can tell apart.
constexpr double MinTimeTolerance = 1e-9;
constexpr double TimeToleranceUlps = 4;

// The tolerance for comparing times of a flight that reaches `largest` seconds.
double TimeTolerance(double largest) {
  const double ulp = std::nextafter(largest, INFINITY) - largest;
  return std::fmax(MinTimeTolerance, TimeToleranceUlps * ulp);
}

std::string Short(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

} // namespace

bool ParseSweepSpec(const std::string &text, SweepSpec *out) {
  size_t eq = text.find('='), colon1 = text.find(':', eq), colon2 = text.find(':', colon1 + 1);
  if (eq == std::string::npos || colon1 == std::string::npos || colon2 == std::string::npos) return false;
  const std::string_view whole = text;
  uint32_t id, steps;
  if (!ParseVarId(whole.substr(0, eq), &id) || !ParseVarId(whole.substr(colon2 + 1), &steps) || steps < 1 ||
      steps > MaxAnimationFrames)
    return false;
  if (!ParseNumber(whole.substr(eq + 1, colon1 - eq - 1), &out->from) ||
      !ParseNumber(whole.substr(colon1 + 1, colon2 - colon1 - 1), &out->to))
    return false;
  out->id = id;
  out->steps = steps;
  return true;
}

namespace {

// The window's ends in the flight's seconds; false with a reason when one
// lies outside the flight (or is not a number) or they are the wrong way round.
bool WindowTimes(const Flight &flight, const FlightWindow &window, double *from, double *to, std::string *error) {
  double first = flight.times.front(), last = flight.times.back();
  *from = window.from.value_or(first), *to = window.to.value_or(last);
  for (const auto &[name, t] : {std::pair{"--from", *from}, std::pair{"--to", *to}})
    if (!(t >= first && t <= last))
      return *error = std::string(name) + " " + Short(t) + " s lies outside the flight, " + Short(first) + " to " +
                      Short(last) + " s",
             false;
  if (*from > *to) return *error = "--from " + Short(*from) + " s is after --to " + Short(*to) + " s", false;
  return true;
}

} // namespace

bool FlightFrameRows(const Flight &flight, uint32_t fps, const FlightWindow &window, std::vector<size_t> *rows,
                     std::string *error) {
  rows->clear();
  double first, last;
  if (!WindowTimes(flight, window, &first, &last, error)) return false;
  const double tolerance = TimeTolerance(std::fmax(std::fabs(flight.times.front()), std::fabs(flight.times.back())));
  double span = last - first, frames = std::floor((span + tolerance) * fps) + 1;
  if (frames > double(MaxAnimationFrames))
    return *error = std::string(window.from || window.to ? "the window" : "the flight") + " lasts " + Short(span) +
                    " s: at " + std::to_string(fps) + " frames a second that is more than " +
                    std::to_string(MaxAnimationFrames) + " frames",
           false;
  size_t row = 0;
  for (size_t k = 0; k < size_t(frames); ++k) {
    const double offset = double(k) / fps + tolerance;
    while (row + 1 < flight.times.size() && flight.times[row + 1] - first <= offset)
      ++row;
    rows->push_back(row);
  }
  return true;
}

std::map<uint32_t, double> FrameVariables(const std::map<uint32_t, double> &fixed,
                                          const std::map<uint32_t, double> &varying) {
  std::map<uint32_t, double> vars = fixed;
  for (const auto &[id, value] : varying)
    vars[id] = value;
  return vars;
}
