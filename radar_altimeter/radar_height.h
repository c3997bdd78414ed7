// The radar altimeter's two value callbacks and the scale they share with
// the tape: height above ground in feet to bar travel in pixels.
#pragma once

#include "records.h"

// Host variables the gauge reads.
constexpr uint32_t AltitudeVar = 73;       // metres; the bar's y-axis slot
constexpr uint32_t GroundElevationVar = 2; // 1/256 metre; RadarGroundSlot

// Conversions, each the double nearest the decimal shown.
constexpr double FeetPerMetre = 3.2808;
constexpr double GroundElevationScale = 0.00390625; // 1/256: metres per unit of variable 2

// Up to the first threshold the travel is LinearSlope * height; above
// CapHeight it is CapTravel, the bar's full travel.
constexpr double LinearSlope = 0.4; // pixels per foot
constexpr double CapHeight = 5000.0;
constexpr double CapTravel = 240.0;

// One row of the scale: for heights strictly above `threshold` (up to the
// next row's), travel = base + slope * (height - threshold).
struct ScaleRow {
  double threshold; // feet
  double base;      // travel at the threshold, pixels
  double slope;     // pixels per foot above it
};

// clang-format off
constexpr ScaleRow RadarScale[] = {
    {.threshold =  200, .base =  80, .slope = 0.17},
    {.threshold =  300, .base =  97, .slope = 0.13},
    {.threshold =  400, .base = 110, .slope = 0.1},
    {.threshold =  600, .base = 130, .slope = 0.09},
    {.threshold =  700, .base = 139, .slope = 0.08},
    {.threshold =  800, .base = 147, .slope = 0.07},
    {.threshold =  900, .base = 154, .slope = 0.06},
    {.threshold = 1000, .base = 160, .slope = 0.05},
    {.threshold = 1200, .base = 170, .slope = 0.045},
    {.threshold = 1400, .base = 179, .slope = 0.04},
    {.threshold = 1600, .base = 187, .slope = 0.035},
    {.threshold = 1800, .base = 194, .slope = 0.03},
    {.threshold = 2000, .base = 200, .slope = 0.017},
    {.threshold = 3000, .base = 217, .slope = 0.013},
    {.threshold = 4000, .base = 230, .slope = 0.01},
};
// clang-format on

extern "C" {
// y axis of RadarBar: copies the altitude from `altitude_slot`, refreshes
// RadarGroundSlot (the one service call), and returns the bar's travel.
// Not limited to 0..240: the host applies the axis range.
double FRAME_STDCALL RadarHeightCallback(HostVarSlot *altitude_slot);
// x axis of RadarBar: ignores its slot, calls nothing, returns 1.0.
double FRAME_STDCALL ConstantOneCallback(HostVarSlot *slot);
}
