// The floor loading is measured against: a module with no C runtime, an
// entry point that returns 1, two exported records of the same names and
// sizes as a gauge's, all zero, and whatever resources it is built with.
#include "linkage.h"

extern "C" {
LinkageRecord Linkage = {};
ImportTableRecord ImportTable = {};

int FRAME_STDCALL ModuleEntry(void *, uint32_t, void *) { return 1; }
}
