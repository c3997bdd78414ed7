// The clamp and the gate, in the order the gauge relies on: the clamp runs
// on every call, and a value that is not a number fails both of its tests
// and becomes the lower bound; a gate that is not a number stays shut.
#include "aoa_needle.h"

#include "panel_services.h"
#include "this_gauge.h"

extern "C" double FRAME_STDCALL AoaNeedleCallback(HostVarSlot *drive_slot) {
  double drive = drive_slot->value; // read before the refresh
  Services()->HostVarRefresh(&AoaGateSlot);
  if (drive > DriveUpperBound)
    drive = DriveUpperBound;
  else if (!(drive >= DriveLowerBound))
    drive = DriveLowerBound;
  if (AoaGateSlot.value >= GateThreshold) return drive;
  return ParkedValue;
}
