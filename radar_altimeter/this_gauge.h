// The radar altimeter's records that more than one of its sources name.
#pragma once

#include "gauge_module.h"

extern "C" {
extern GaugeHeader RadarGaugeHeader;
extern StaticImageElement RadarTape;
extern HostVarSlot RadarGroundSlot;
extern MouseRect RadarMouseList[];
}

FRAME_DECLARE_GAUGE_ROUTINES(Radar);
