// The radar altimeter's records, as the frame sees them.
#pragma once

#include "records.h"

extern "C" {
extern GaugeHeader RadarGaugeHeader;
extern StaticImageElement RadarTape;
extern HostVarSlot RadarGroundSlot;
extern MouseRect RadarMouseList[];
}

namespace this_gauge {
constexpr GaugeHeader *header = &RadarGaugeHeader;
constexpr StaticImageElement *root = &RadarTape;
constexpr HostVarSlot *level_slot = &RadarGroundSlot;
constexpr MouseRect *mouse_list = RadarMouseList;
} // namespace this_gauge
