// The module's two exported records, bound by the host by name.
//
// `Linkage` (export ordinal 2) lists the module's gauge; `ImportTable`
// (export ordinal 1) is where the host stores the address of its
// `PanelServices` table before it calls any gauge routine or callback.
#pragma once

#include "abi.h"

struct GaugeHeader;
struct PanelServices;

// Linkage.module_kind: the kind of module the host is loading.
constexpr uint32_t LinkageModuleKind = 0x13;
// ImportEntry.id of the entry that receives the PanelServices address.
constexpr uint32_t PanelServicesImportId = 0x0F;

// Takes nothing, does nothing: the module needs no work at init or deinit.
typedef void(FRAME_STDCALL *ModuleRoutine)(void);

FRAME_RECORDS_BEGIN

struct LinkageRecord {
  uint32_t module_kind;         // module file: LinkageModuleKind
  ModuleRoutine init_routine;   // module file: EmptyModuleRoutine
  ModuleRoutine deinit_routine; // module file: EmptyModuleRoutine, the same
  uint32_t spare[3];            // module file: 0; no meaning to the module
  GaugeHeader *gauge_table[2];  // module file: the one gauge, then null
};

struct ImportEntry {
  uint32_t id;            // module file: PanelServicesImportId, or 0 at the end
  PanelServices *pointer; // host, at run time: its services table; null at the end
};

struct ImportTableRecord {
  ImportEntry entries[2]; // the services entry, then the id-0 end entry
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
// Defined once in frame/linkage.cpp; exported under these names by the .def file.
extern "C" LinkageRecord Linkage;
extern "C" ImportTableRecord ImportTable;
extern "C" void FRAME_STDCALL EmptyModuleRoutine(void);
#endif
