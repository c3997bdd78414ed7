// The angle-of-attack gauge's records that more than one of its sources name.
#pragma once

#include "gauge_module.h"

extern "C" {
extern GaugeHeader AoaGaugeHeader;
extern StaticImageElement AoaBackground;
extern HostVarSlot AoaGateSlot;
extern MouseRect AoaMouseList[];
}

FRAME_DECLARE_GAUGE_ROUTINES(Aoa);
