#include "animation.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "variable_id.h"

namespace {

// Flight times are written in decimals, frame times computed: a frame at
// 12.3 s takes the row written "12.3" even when the two differ in the last
// bits.
constexpr double TimeTolerance = 1e-9;

bool ParseNumber(const std::string &text, double *out) {
  if (text.empty()) return false;
  char *end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  return *end == 0;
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
  std::string id = text.substr(0, eq), steps = text.substr(colon2 + 1);
  uint32_t id_number;
  if (!ParseVarId(id, &id_number)) return false;
  if (steps.empty() || steps.find_first_not_of("0123456789") != std::string::npos || steps.size() > 7) return false;
  unsigned long long step_count = std::strtoull(steps.c_str(), nullptr, 10);
  if (step_count < 1 || step_count > MaxAnimationFrames) return false;
  if (!ParseNumber(text.substr(eq + 1, colon1 - eq - 1), &out->from) ||
      !ParseNumber(text.substr(colon1 + 1, colon2 - colon1 - 1), &out->to))
    return false;
  out->id = id_number;
  out->steps = uint32_t(step_count);
  return true;
}

double SweepValue(double from, double to, uint32_t steps, uint32_t k) {
  return steps == 1 ? from : from + (to - from) * k / (steps - 1);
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
  double span = last - first, frames = std::floor(span * fps + TimeTolerance) + 1;
  if (frames > double(MaxAnimationFrames))
    return *error = std::string(window.from || window.to ? "the window" : "the flight") + " lasts " + Short(span) +
                    " s: at " + std::to_string(fps) + " frames a second that is more than " +
                    std::to_string(MaxAnimationFrames) + " frames",
           false;
  size_t row = 0;
  for (size_t k = 0; k < size_t(frames); ++k) {
    double t = first + double(k) / fps;
    while (row + 1 < flight.times.size() && flight.times[row + 1] <= t + TimeTolerance * std::fmax(1, std::fabs(t)))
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
