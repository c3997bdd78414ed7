/*
 * Maps a gauge module into the process and ties the mapping to one object's lifetime. Load
 * resolves the two exports and takes the image's extent from the mapped PE headers; Contains
 * checks ranges against that extent. Loading and freeing both run the module's own entry code, so
 * each is named as an activity and made inside a ModuleCodeScope.
 */
#include "gauge_module.h"

#include <windows.h>

#include "activity.h"
#include "wide_text.h"

std::unique_ptr<GaugeModule> GaugeModule::Load(const std::string &path, std::string *error) {
  SetActivity("the library entry"); // LoadLibrary calls it
  HMODULE handle;
  {
    ModuleCodeScope in_module;
    handle = LoadLibraryW(WidePath(path).c_str());
  }
  if (!handle) {
    *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
    return nullptr;
  }
  std::unique_ptr<GaugeModule> module(new GaugeModule());
  module->handle_ = handle;
  module->path_ = path;
  module->linkage_ = reinterpret_cast<LinkageRecord *>(GetProcAddress(handle, "Linkage"));
  module->import_table_ = reinterpret_cast<ImportTableRecord *>(GetProcAddress(handle, "ImportTable"));
  // handle_ is already set here, so this early return destroys `module` and its destructor frees
  // the library.
  if (!module->linkage_ || !module->import_table_) {
    *error = path + " exports no " + (module->linkage_ ? "ImportTable" : "Linkage");
    return nullptr;
  }
  auto base = reinterpret_cast<const uint8_t *>(handle);
  auto dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(base + dos->e_lfanew);
  module->base_ = reinterpret_cast<uintptr_t>(handle);
  module->size_ = nt->OptionalHeader.SizeOfImage;
  return module;
}

GaugeModule::~GaugeModule() {
  if (!handle_) return;
  SetActivity("the library entry"); // FreeLibrary calls it
  ModuleCodeScope in_module;
  FreeLibrary(static_cast<HMODULE>(handle_));
}

bool GaugeModule::Contains(const void *p, size_t bytes) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  // Subtracting instead of adding keeps a huge `bytes` from wrapping: with size_ 0x1000 and an
  // offset of 0xFF0, 16 bytes fit and 17 do not.
  return a >= base_ && a - base_ <= size_ && bytes <= size_ - (a - base_);
}
