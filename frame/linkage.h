// The module's two exported records, bound by the host by name.
//
// `Linkage` (export ordinal 2) lists the module's gauges; `ImportTable`
// (export ordinal 1) is where the host stores the address of its
// `PanelServices` table before it calls any gauge routine or callback.
//
//   FRAME_MODULE_GAUGES(&HeaderA, &HeaderB, ...);
//       defines, once per module, Linkage listing the module's GaugeHeaders
//       in that order (the host's first gauge first) and its null end,
//       ImportTable, EmptyModuleRoutine (Linkage's init and deinit routine)
//       and the library entry ModuleEntry, which returns 1 for every reason.
#pragma once

#include "abi.h"

struct GaugeHeader;
struct PanelServices;

// Linkage.module_kind: the kind of module the host is loading, 0x13.
constexpr uint32_t LinkageModuleKind = 0x13;
// ImportEntry.id of the entry that receives the PanelServices address, 15.
constexpr uint32_t PanelServicesImportId = 0x0F;

// Takes nothing, does nothing: the module needs no work at init or deinit.
typedef void(FRAME_STDCALL *ModuleRoutine)(void);

FRAME_RECORDS_BEGIN

// Linkage of a module of GaugeCount gauges: 24 + 4 * (GaugeCount + 1) bytes.
template <unsigned GaugeCount> struct ModuleLinkage {
  uint32_t module_kind;         // module file: LinkageModuleKind, 0x13
  ModuleRoutine init_routine;   // module file: EmptyModuleRoutine, does nothing; called as the host sees fit
  ModuleRoutine deinit_routine; // module file: EmptyModuleRoutine, the same; unloading needs no work
  uint32_t spare[3];            // module file: 0, 0, 0; the module relies on nothing in them
  GaugeHeader *gauge_table[GaugeCount + 1]; // module file: each gauge's GaugeHeader in order, then null, the end
};

// A module of one gauge; the host reads every Linkage as far as this.
typedef ModuleLinkage<1> LinkageRecord;

struct ImportEntry {
  uint32_t id;            // module file: PanelServicesImportId; 0 in the entry that ends the list
  PanelServices *pointer; // host: its PanelServices, stored before any routine runs; null in the file and at the end
};

struct ImportTableRecord {
  ImportEntry entries[2]; // module file: the services entry, then the id-0 end entry; 16 bytes
};

FRAME_RECORDS_END

#if FRAME_LAYOUT_CHECKS
FRAME_FIELD_AT(LinkageRecord, module_kind, 0);
FRAME_FIELD_AT(LinkageRecord, init_routine, 4);
FRAME_FIELD_AT(LinkageRecord, deinit_routine, 8);
FRAME_FIELD_AT(LinkageRecord, spare, 12);
FRAME_FIELD_AT(LinkageRecord, gauge_table, 24);
FRAME_RECORD_SIZE(LinkageRecord, 32);
FRAME_FIELD_AT(ImportEntry, id, 0);
FRAME_FIELD_AT(ImportEntry, pointer, 4);
FRAME_RECORD_SIZE(ImportTableRecord, 16);
#endif

#ifdef FRAME_MODULE
// Defined by FRAME_MODULE_GAUGES; exported under these names by the .def file.
extern "C" ImportTableRecord ImportTable;
extern "C" void FRAME_STDCALL EmptyModuleRoutine(void);

template <typename... Headers> constexpr unsigned FrameGaugeCount(Headers...) { return sizeof...(Headers); }

#define FRAME_MODULE_GAUGES(...)                                                                                       \
  extern "C" {                                                                                                         \
  void FRAME_STDCALL EmptyModuleRoutine(void) {}                                                                       \
  ModuleLinkage<FrameGaugeCount(__VA_ARGS__)> Linkage = {                                                              \
      .module_kind = LinkageModuleKind,                                                                                \
      .init_routine = EmptyModuleRoutine,                                                                              \
      .deinit_routine = EmptyModuleRoutine,                                                                            \
      .spare = {0, 0, 0},                                                                                              \
      .gauge_table = {__VA_ARGS__, nullptr},                                                                           \
  };                                                                                                                   \
  ImportTableRecord ImportTable = {                                                                                    \
      .entries =                                                                                                       \
          {                                                                                                            \
              {.id = PanelServicesImportId, .pointer = nullptr}, /* host stores its table here */                      \
              {.id = 0, .pointer = nullptr},                     /* end of list */                                     \
          },                                                                                                           \
  };                                                                                                                   \
  int FRAME_STDCALL ModuleEntry(void *module, uint32_t reason, void *reserved) {                                       \
    (void)module;                                                                                                      \
    (void)reason;                                                                                                      \
    (void)reserved;                                                                                                    \
    return 1;                                                                                                          \
  }                                                                                                                    \
  }                                                                                                                    \
  static_assert(true, "takes the semicolon after the macro")
#endif
