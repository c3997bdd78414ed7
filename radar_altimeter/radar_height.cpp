// Height above ground to bar travel. Every operation is one IEEE double
// operation in the order written (SSE2, no contraction), so the result is
// the same whatever x87 precision the host's thread runs with.
//
// The row that decides is the one with the largest threshold strictly below
// the height, so the callback counts the thresholds below it, two at a time
// with SSE2 compares and no branches, and evaluates that one row. This is
// the row-by-row reading of RadarScale to the bit: a height that is not a
// number is below no threshold, and the first row and the cap keep their
// own steps (0 + 0.4 × h would turn -0.0 into +0.0).
#include "radar_height.h"

#include "panel_services.h"
#include "this_gauge.h"

namespace {

typedef double Pair __attribute__((vector_size(16)));
typedef long long PairMask __attribute__((vector_size(16)));

constexpr int RowCount = sizeof RadarScale / sizeof RadarScale[0];
constexpr int PairCount = (RowCount + 1) / 2;

// RadarScale's thresholds in pairs; the spare lane is +inf, which no height
// is strictly above.
struct alignas(16) PairedThresholds {
  double lanes[2 * PairCount];
};
constexpr PairedThresholds Paired() {
  PairedThresholds p{};
  for (int i = 0; i < 2 * PairCount; ++i)
    p.lanes[i] = i < RowCount ? RadarScale[i].threshold : __builtin_inf();
  return p;
}
constexpr PairedThresholds Thresholds = Paired();

// How many thresholds lie strictly below `height`.
inline int RowsBelow(double height) {
  const Pair h = {height, height};
  PairMask below = {0, 0};
#pragma GCC unroll 8
  for (int i = 0; i < PairCount; ++i)
    below -= reinterpret_cast<PairMask>(h > *reinterpret_cast<const Pair *>(&Thresholds.lanes[2 * i]));
  return int(below[0] + below[1]);
}

} // namespace

extern "C" {

double FRAME_STDCALL RadarHeightCallback(HostVarSlot *altitude_slot) {
  const double altitude = altitude_slot->value; // read before the refresh
  Services()->HostVarRefresh(&RadarGroundSlot);
  const double ground = RadarGroundSlot.value * GroundElevationScale;
  const double height = (altitude - ground) * FeetPerMetre;

  const int rows = RowsBelow(height);
  double travel = LinearSlope * height;
  if (rows) {
    const ScaleRow &row = RadarScale[rows - 1];
    travel = row.base + row.slope * (height - row.threshold);
  }
  if (height > CapHeight) travel = CapTravel;
  return travel;
}

double FRAME_STDCALL ConstantOneCallback(HostVarSlot *slot) {
  (void)slot;
  return 1.0;
}
}
