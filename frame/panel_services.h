// The host's table of panel services, as the modules call them.
//
// The table is an array of 32-bit routine addresses, slot n at byte 4 * n.
// Modules reach it only through ImportTable.entries[0].pointer, read afresh
// at every call. Every service is stdcall; no module tests a result.
#pragma once

#include "records.h"

// Slot numbers of the twelve services a module calls.
enum PanelServiceSlot : uint32_t {
  SlotElementService24 = 24,
  SlotElementInstall = 25,
  SlotElementService26 = 26,
  SlotElementService27 = 27,
  SlotElementService28 = 28,
  SlotElementService29 = 29,
  SlotElementRemove = 31,
  SlotMouseListSetUp = 32,
  SlotMouseListRegister = 33,
  SlotMouseListUnregister = 34,
  SlotHostVarBind = 38,
  SlotHostVarRefresh = 40,
};

// Slots a full host table holds; a module calls none beyond SlotHostVarRefresh.
constexpr uint32_t PanelServiceSlotCount = 64;

typedef uint32_t(FRAME_STDCALL *ElementServiceFn)(ElementHeader *root);
typedef uint32_t(FRAME_STDCALL *ElementServiceWithValueFn)(ElementHeader *root, uint32_t value);
typedef uint32_t(FRAME_STDCALL *MouseListSetUpFn)(MouseRect *list, GaugeHeader *gauge, uint32_t background_image);
typedef uint32_t(FRAME_STDCALL *MouseListFn)(MouseRect *list, GaugeHeader *gauge);
typedef uint32_t(FRAME_STDCALL *HostVarFn)(HostVarSlot *slot);

FRAME_RECORDS_BEGIN

struct PanelServices {
  void *slots_0_23[24];                          // the host's, never called by a module
  ElementServiceFn ElementService24;             // GaugeRoutine1: root element
  ElementServiceWithValueFn ElementInstall;      // GaugeInstall: root, host value; fills host_image
  ElementServiceFn ElementService26;             // GaugeRoutine3: root element
  ElementServiceFn ElementService27;             // GaugeRoutine4: root element
  ElementServiceWithValueFn ElementService28;    // GaugeRoutine5: root, host value
  ElementServiceFn ElementService29;             // GaugeRoutine6: root element
  void *slot_30;                                 // the host's
  ElementServiceFn ElementRemove;                // GaugeTeardown, 2nd: root element
  MouseListSetUpFn MouseListSetUp;               // GaugeInstall, 3rd: list, header, host_image + 4
  MouseListFn MouseListRegister;                 // GaugeInstall, 4th: list, header
  MouseListFn MouseListUnregister;               // GaugeTeardown, 1st: list, header
  void *slots_35_37[3];                          // the host's
  HostVarFn HostVarBind;                         // GaugeInstall, 2nd: gauge-level slot
  void *slot_39;                                 // the host's
  HostVarFn HostVarRefresh;                      // value callbacks: gauge-level slot made current
  void *slots_41_63[PanelServiceSlotCount - 41]; // the host's
};

FRAME_RECORDS_END

#if FRAME_LAYOUT_CHECKS
#define FRAME_SLOT_AT(name) FRAME_FIELD_AT(PanelServices, name, 4 * Slot##name)
FRAME_SLOT_AT(ElementService24);
FRAME_SLOT_AT(ElementInstall);
FRAME_SLOT_AT(ElementService26);
FRAME_SLOT_AT(ElementService27);
FRAME_SLOT_AT(ElementService28);
FRAME_SLOT_AT(ElementService29);
FRAME_SLOT_AT(ElementRemove);
FRAME_SLOT_AT(MouseListSetUp);
FRAME_SLOT_AT(MouseListRegister);
FRAME_SLOT_AT(MouseListUnregister);
FRAME_SLOT_AT(HostVarBind);
FRAME_SLOT_AT(HostVarRefresh);
#undef FRAME_SLOT_AT
FRAME_RECORD_SIZE(PanelServices, 4 * PanelServiceSlotCount);
#endif

#ifdef FRAME_MODULE
#include "linkage.h"
// The host's table as it stands now; read at every service call, never cached.
static inline PanelServices *Services() { return ImportTable.entries[0].pointer; }
#endif
