// Height above ground to bar travel. Every operation is one IEEE double
// operation in the order written (SSE2, no contraction), so the result is
// the same whatever x87 precision the host's thread runs with.
#include "radar_height.h"

#include "panel_services.h"
#include "this_gauge.h"

extern "C" {

double FRAME_STDCALL RadarHeightCallback(HostVarSlot *altitude_slot) {
  const double altitude = altitude_slot->value; // read before the refresh
  Services()->HostVarRefresh(&RadarGroundSlot);
  const double ground = RadarGroundSlot.value * GroundElevationScale;
  const double height = (altitude - ground) * FeetPerMetre;

  double travel = LinearSlope * height;
  for (const ScaleRow &row : RadarScale)
    if (height > row.threshold) travel = row.base + row.slope * (height - row.threshold);
  if (height > CapHeight) travel = CapTravel;
  return travel;
}

double FRAME_STDCALL ConstantOneCallback(HostVarSlot *slot) {
  (void)slot;
  return 1.0;
}
}
