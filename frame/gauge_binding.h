// What the frame needs from the gauge it is compiled with.
//
// Each gauge directory supplies a header named this_gauge.h that
// declares its records and defines, in namespace this_gauge, four constant
// addresses:
//   header      the gauge's GaugeHeader, listed by Linkage
//   root        the first entry of the header's top ElementList
//   level_slot  the gauge-level HostVarSlot (bound at install, refreshed by callbacks)
//   mouse_list  the first MouseRect of the gauge's mouse list
// The frame's sources include this file and are compiled once per module
// with that module's directory on the include path.
#pragma once

#include "records.h"
#include "this_gauge.h"
