// The angle-of-attack gauge's seven gauge routines, on its own records.
#include "this_gauge.h"

FRAME_GAUGE_ROUTINES(Aoa, AoaGaugeHeader, AoaBackground, AoaGateSlot, AoaMouseList);
