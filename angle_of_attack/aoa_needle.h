// The angle-of-attack needle's drive: the raw value limited to the working
// range, or the parked value while the gate variable is below its threshold.
#pragma once

#include "records.h"

// Host variables the gauge reads.
constexpr uint32_t NeedleDriveVar = 349; // the needle's own slot
constexpr uint32_t GateVar = 61;         // AoaGateSlot

// All exact.
constexpr double DriveUpperBound = 26400.0; // reads 0 on the dial
constexpr double DriveLowerBound = 8000.0;  // reads 40
constexpr double GateThreshold = 50.0;      // gate open at this value and above
constexpr double ParkedValue = 0.0;         // the needle rests on the 45 mark

extern "C" {
// The needle's ValueCallback: copies the drive value from `drive_slot`,
// refreshes AoaGateSlot (the one service call), clamps the copy, and
// returns it while the gate is open, ParkedValue otherwise.
double FRAME_STDCALL AoaNeedleCallback(HostVarSlot *drive_slot);
}
