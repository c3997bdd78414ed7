// Tessik_Incidence's exported records and library entry: a module of one gauge.
#include "this_gauge.h"

FRAME_MODULE_GAUGES(&AoaGaugeHeader);
