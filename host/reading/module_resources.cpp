/*
 * Reads resources of a module that Windows has loaded, through the system's resource calls; the
 * bitmap bytes then go to the same parser that serves mapped files.
 */
#include "module_resources.h"

#include <windows.h>

namespace {
// Called once for each language found; `param` carries the address of the caller's vector, and
// TRUE keeps the enumeration going.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<uint16_t> *>(param)->push_back(language);
  return TRUE;
}
} // namespace

std::vector<uint16_t> ModuleResourceLanguages(void *handle, uintptr_t type, uint32_t id) {
  std::vector<uint16_t> languages;
  // The call's result is not looked at: when nothing is found the callback never runs and the list
  // stays empty.
  EnumResourceLanguagesA(static_cast<HMODULE>(handle), reinterpret_cast<LPCSTR>(type), MAKEINTRESOURCEA(id),
                         AddLanguage, reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

bool LoadModuleBitmap(void *handle, uint32_t id, Bitmap *out, std::string *error) {
  if (id > MaxResourceId) {
    *error = "bitmap " + std::to_string(id) + " cannot be a resource id";
    return false;
  }
  HMODULE module = static_cast<HMODULE>(handle);
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(id), reinterpret_cast<LPCSTR>(RT_BITMAP));
  if (!found) {
    *error = "the module has no BITMAP resource " + std::to_string(id);
    return false;
  }
  const uint32_t size = SizeofResource(module, found);
  const uint8_t *data = static_cast<const uint8_t *>(LockResource(LoadResource(module, found)));
  // Without data there is no header either, hence the parser's wording for a short resource.
  if (!data) {
    *error = "bitmap " + std::to_string(id) + " is too short to hold a bitmap header";
    return false;
  }
  // The bytes belong to the loaded module and need no release; the parser copies what it keeps.
  return ParseBitmapResource(data, size, id, out, error);
}
