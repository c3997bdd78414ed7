// The radar altimeter's seven gauge routines, on its own records.
#include "this_gauge.h"

FRAME_GAUGE_ROUTINES(Radar, RadarGaugeHeader, RadarTape, RadarGroundSlot, RadarMouseList);
