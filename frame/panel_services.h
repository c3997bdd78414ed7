// The host's table of panel services, as the modules call them.
//
// The table is an array of 32-bit routine addresses, slot n at byte 4 * n.
// Modules reach it only through ImportTable.entries[0].pointer, read afresh
// at every call. Every service is stdcall; no module tests a result, and no
// slot but the twelve below is called. Each slot's line says who calls it,
// with what, and what the module relies on when it returns ("nothing": the
// module relies on nothing of what it does).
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
  void *slots_0_23[24];                          // the host's; never called by a module
  ElementServiceFn ElementService24;             // GaugeRoutine1: root element; relied on: nothing
  ElementServiceWithValueFn ElementInstall;      // GaugeInstall, 1st: root, host value; then root's host_image is set
  ElementServiceFn ElementService26;             // GaugeRoutine3: root element; relied on: nothing
  ElementServiceFn ElementService27;             // GaugeRoutine4: root element; relied on: nothing
  ElementServiceWithValueFn ElementService28;    // GaugeRoutine5: root, host value; relied on: nothing
  ElementServiceFn ElementService29;             // GaugeRoutine6: root element; relied on: nothing
  void *slot_30;                                 // the host's; never called by a module
  ElementServiceFn ElementRemove;                // GaugeTeardown, 2nd: root element; relied on: nothing
  MouseListSetUpFn MouseListSetUp;               // GaugeInstall, 3rd: list, header, host_image + 4; nothing
  MouseListFn MouseListRegister;                 // GaugeInstall, 4th: mouse list, header; relied on: nothing
  MouseListFn MouseListUnregister;               // GaugeTeardown, 1st: mouse list, header; relied on: nothing
  void *slots_35_37[3];                          // the host's; never called by a module
  HostVarFn HostVarBind;                         // GaugeInstall, 2nd: gauge-level slot; then fit for HostVarRefresh
  void *slot_39;                                 // the host's; never called by a module
  HostVarFn HostVarRefresh;                      // value callbacks: gauge-level slot; then its value is current
  void *slots_41_63[PanelServiceSlotCount - 41]; // the host's; never called by a module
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
