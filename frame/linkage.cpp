// The exported records and the library entry, the same in every module.
#include "linkage.h"
#include "gauge_binding.h"

extern "C" {

void FRAME_STDCALL EmptyModuleRoutine(void) {}

LinkageRecord Linkage = {
    .module_kind = LinkageModuleKind,
    .init_routine = EmptyModuleRoutine,
    .deinit_routine = EmptyModuleRoutine,
    .spare = {0, 0, 0},
    .gauge_table = {this_gauge::header, nullptr},
};

ImportTableRecord ImportTable = {
    .entries =
        {
            {.id = PanelServicesImportId, .pointer = nullptr}, // host stores its table here
            {.id = 0, .pointer = nullptr},                     // end of list
        },
};

// The image's entry point. Does nothing for any reason code and never fails.
int FRAME_STDCALL ModuleEntry(void *module, uint32_t reason, void *reserved) {
  (void)module;
  (void)reason;
  (void)reserved;
  return 1;
}
}
