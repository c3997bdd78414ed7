// The test gauges' records, as the frame sees them.
#pragma once

#include "records.h"

extern "C" {
extern GaugeHeader TestGaugeHeader;
extern StaticImageElement TestTape;
extern HostVarSlot TestLevelSlot;
extern MouseRect TestMouseList[];
}

namespace this_gauge {
constexpr GaugeHeader *header = &TestGaugeHeader;
constexpr StaticImageElement *root = &TestTape;
constexpr HostVarSlot *level_slot = &TestLevelSlot;
constexpr MouseRect *mouse_list = TestMouseList;
} // namespace this_gauge
