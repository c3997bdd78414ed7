// The angle-of-attack gauge's records, as the frame sees them.
#pragma once

#include "records.h"

extern "C" {
extern GaugeHeader AoaGaugeHeader;
extern StaticImageElement AoaBackground;
extern HostVarSlot AoaGateSlot;
extern MouseRect AoaMouseList[];
}

namespace this_gauge {
constexpr GaugeHeader *header = &AoaGaugeHeader;
constexpr StaticImageElement *root = &AoaBackground;
constexpr HostVarSlot *level_slot = &AoaGateSlot;
constexpr MouseRect *mouse_list = AoaMouseList;
} // namespace this_gauge
