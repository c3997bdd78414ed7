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
// The declarations, each described in full where it is defined:
//   FRAME_GAUGE_ROUTINES(Prefix, Header, Root, LevelSlot, MouseList);
//       once per gauge: its seven routines, in namespace Prefix, on its
//       GaugeHeader, root StaticImageElement, gauge-level HostVarSlot and
//       MouseRect list (gauge_routines.h)
//   FRAME_GAUGE_ROUTINE_FIELDS(Prefix)
//       the seven routine fields of that gauge's GaugeHeader initialiser,
//       between .element_list and .design_width (gauge_routines.h)
//   FRAME_DECLARE_GAUGE_ROUTINES(Prefix);
//       declares them for a GaugeHeader in another source (gauge_routines.h)
//   FRAME_MODULE_GAUGES(&HeaderA, ...);
//       once per module: Linkage with its gauge_table, ImportTable, the init
//       and deinit routine and the library entry (linkage.h)
//   FRAME_STDCALL
//       on every ValueCallback and any routine the host calls (abi.h)
//   Services()
//       the host's PanelServices, read afresh at every call; a callback calls
//       only Services()->HostVarRefresh, on its gauge-level slot
//       (panel_services.h)
// The module build (gauge_kit_add_module) defines FRAME_MODULE, under which
// the module-only declarations exist; native tools that include these
// headers for the layouts alone do without it.
#pragma once

#include "records.h"
#include "panel_services.h"
#include "linkage.h"
#include "gauge_routines.h"
