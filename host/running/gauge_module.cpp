#include "gauge_module.h"

#include <windows.h>

#include "activity.h"

namespace {
// `path` as the wide API takes it: in full, and past MAX_PATH with the
// prefix that lifts the limit.
std::wstring WidePath(const std::string &path) {
  std::wstring wide(path.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_ACP, 0, path.c_str(), -1, wide.data(), int(wide.size()));
  wide.resize(n > 0 ? size_t(n - 1) : 0);
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (!need) return wide;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  if (!got || got >= need) return wide;
  full.resize(got);
  const wchar_t *Prefix = L"\\\\?\\";
  if (full.size() < MAX_PATH || full.rfind(Prefix, 0) == 0) return full;
  return Prefix + full;
}
} // namespace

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
  return a >= base_ && a - base_ <= size_ && bytes <= size_ - (a - base_);
}
