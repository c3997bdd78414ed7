// The frame for a module of several gauges, built only for the tests: its
// exported records, library entry and, per gauge, the seven routines, each
// making exactly the service calls frame/gauge_routines.cpp makes, on that
// gauge's own records. Include it instead of the frame's headers.
//
//   PANEL_MODULE_RECORDS(COUNT, &HeaderA, &HeaderB, ...)
//       Linkage listing the COUNT headers, ImportTable and the library entry
//   PANEL_GAUGE_ROUTINES(Prefix, Header, Root, LevelSlot, MouseList)
//       PrefixRoutine1 ... PrefixTeardown for one gauge
//   PANEL_GAUGE_HEADER(Prefix, NAME, TopList, WIDTH)
//       the initialiser of that gauge's GaugeHeader
#pragma once

// The frame's own module records are a one-gauge Linkage: this header
// defines the module's records itself.
#undef FRAME_MODULE
#include "linkage.h"
#include "panel_services.h"
#include "records.h"

// Linkage with a gauge_table of `Count` gauges and its null end.
template <unsigned Count> struct PanelLinkageRecord {
  uint32_t module_kind;
  ModuleRoutine init_routine, deinit_routine;
  uint32_t spare[3];
  GaugeHeader *gauge_table[Count + 1];
};

extern "C" ImportTableRecord ImportTable;
static inline PanelServices *Services() { return ImportTable.entries[0].pointer; }

// What MouseListSetUp receives lies this far past the root's host_image.
constexpr uint32_t PanelBackgroundImageOffset = 4;

#define PANEL_MODULE_RECORDS(COUNT, ...)                                                                               \
  void FRAME_STDCALL EmptyModuleRoutine(void) {}                                                                       \
  PanelLinkageRecord<COUNT> Linkage = {.module_kind = LinkageModuleKind,                                               \
                                       .init_routine = EmptyModuleRoutine,                                             \
                                       .deinit_routine = EmptyModuleRoutine,                                           \
                                       .spare = {0, 0, 0},                                                             \
                                       .gauge_table = {__VA_ARGS__, nullptr}};                                         \
  ImportTableRecord ImportTable = {                                                                                    \
      .entries = {{.id = PanelServicesImportId, .pointer = nullptr}, {.id = 0, .pointer = nullptr}}};                  \
  int FRAME_STDCALL ModuleEntry(void *, uint32_t, void *) { return 1; }

#define PANEL_GAUGE_ROUTINES(P, HEADER, ROOT, LEVEL_SLOT, MOUSE_LIST)                                                  \
  uint32_t FRAME_STDCALL P##Routine1(void) { return Services()->ElementService24(&(ROOT).header); }                    \
  uint32_t FRAME_STDCALL P##Install(uint32_t host_value) {                                                             \
    Services()->ElementInstall(&(ROOT).header, host_value);                                                            \
    Services()->HostVarBind(&(LEVEL_SLOT));                                                                            \
    Services()->MouseListSetUp(MOUSE_LIST, &(HEADER), (ROOT).host_image + PanelBackgroundImageOffset);                 \
    return Services()->MouseListRegister(MOUSE_LIST, &(HEADER));                                                       \
  }                                                                                                                    \
  uint32_t FRAME_STDCALL P##Routine3(void) { return Services()->ElementService26(&(ROOT).header); }                    \
  uint32_t FRAME_STDCALL P##Routine4(void) { return Services()->ElementService27(&(ROOT).header); }                    \
  uint32_t FRAME_STDCALL P##Routine5(uint32_t host_value) {                                                            \
    return Services()->ElementService28(&(ROOT).header, host_value);                                                   \
  }                                                                                                                    \
  uint32_t FRAME_STDCALL P##Routine6(void) { return Services()->ElementService29(&(ROOT).header); }                    \
  uint32_t FRAME_STDCALL P##Teardown(void) {                                                                           \
    Services()->MouseListUnregister(MOUSE_LIST, &(HEADER));                                                            \
    return Services()->ElementRemove(&(ROOT).header);                                                                  \
  }

#define PANEL_GAUGE_HEADER(P, NAME, TOP_LIST, WIDTH)                                                                   \
  {                                                                                                                    \
    .version = GaugeHeaderVersion, .name = NAME, .element_list = TOP_LIST, .routine_1 = P##Routine1,                   \
    .install_routine = P##Install, .routine_3 = P##Routine3, .routine_4 = P##Routine4, .routine_5 = P##Routine5,       \
    .routine_6 = P##Routine6, .teardown_routine = P##Teardown, .design_width = WIDTH                                   \
  }
