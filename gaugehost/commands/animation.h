// What `gaugehost animate` draws: the host variables of each frame, from a
// sweep of one variable or from a flight sampled at the frame rate.
// Windows-free.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "flight.h"

constexpr uint32_t DefaultAnimationFps = 10;
constexpr size_t MaxAnimationFrames = 100000;

// --sweep ID=FROM:TO:STEPS: STEPS frames from FROM to TO, both included.
struct SweepSpec {
  uint32_t id = 0;
  double from = 0, to = 0;
  uint32_t steps = 0;
};
// False when the text is not ID=FROM:TO:STEPS with numbers FROM and TO (as
// ParseNumber reads them) and STEPS a whole number from 1 to
// MaxAnimationFrames. Its frames take SweepStep's values.
bool ParseSweepSpec(const std::string &text, SweepSpec *out);

// --from and --to of a replay: the part of the flight to play, in the
// flight's own seconds; an end not given is the flight's own.
struct FlightWindow {
  std::optional<double> from, to;
};

// A frame every 1/fps s from the window's start to its end (the flight's
// first time to its last when the window is open); each frame takes the
// last row at or before its time. False with a one-line reason when an end
// lies outside the flight, the start is after the end, or that is more than
// MaxAnimationFrames frames.
bool FlightFrameRows(const Flight &flight, uint32_t fps, const FlightWindow &window, std::vector<size_t> *rows,
                     std::string *error);

// `fixed` with `varying` over it: the variables of one frame.
std::map<uint32_t, double> FrameVariables(const std::map<uint32_t, double> &fixed,
                                          const std::map<uint32_t, double> &varying);
