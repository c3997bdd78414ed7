// What a gauge module's sources include: the record formats (records.h),
// the host's services table (panel_services.h), and the two declarations
// that make a module of one gauge or several.
//
// A module declares, for each of its gauges, that gauge's records (its
// GaugeHeader, elements, gauge-level HostVarSlot and MouseRect list) and
// its seven routines, and then, once, the list of its gauges:
//
//   extern "C" {
//   extern GaugeHeader DialHeader;
//   ... DialFace (the root StaticImageElement), DialLevelSlot, DialMouse ...
//   FRAME_GAUGE_ROUTINES(Dial, DialHeader, DialFace, DialLevelSlot, DialMouse);
//   GaugeHeader DialHeader = {.version = GaugeHeaderVersion, .name = "Dial",
//                             .element_list = DialTop,
//                             FRAME_GAUGE_ROUTINE_FIELDS(Dial),
//                             .design_width = 200};
//   FRAME_MODULE_GAUGES(&DialHeader);       // or (&DialHeader, &TapeHeader, ...)
//   }
//
// FRAME_GAUGE_ROUTINES and FRAME_GAUGE_ROUTINE_FIELDS are described in
// gauge_routines.h, FRAME_MODULE_GAUGES in linkage.h. Callbacks reach the
// host through Services(), read afresh at every call (panel_services.h).
#pragma once

#include "records.h"
#include "panel_services.h"
#include "linkage.h"
#include "gauge_routines.h"
