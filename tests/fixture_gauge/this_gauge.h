// The fixture gauge's records, as the frame sees them.
#pragma once

#include "records.h"

extern "C" {
extern GaugeHeader FixtureGaugeHeader;
extern StaticImageElement FixtureBackground;
extern HostVarSlot FixtureLevelSlot;
extern MouseRect FixtureMouseList[];
}

namespace this_gauge {
constexpr GaugeHeader *header = &FixtureGaugeHeader;
constexpr StaticImageElement *root = &FixtureBackground;
constexpr HostVarSlot *level_slot = &FixtureLevelSlot;
constexpr MouseRect *mouse_list = FixtureMouseList;
} // namespace this_gauge
