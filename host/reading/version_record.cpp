/*
 * Copies a file's version resource into a VersionRecord. One block holds the whole resource and
 * each query gives a pointer into it, so every value is copied out before the block goes away. A
 * missing resource or fixed part fails the read, while a missing translation or string is merely
 * left out of the record.
 */
#include "version_record.h"

#include <windows.h>

#include <vector>

#include "wide_text.h"

bool ReadVersionRecord(const std::string &path, VersionRecord *out, std::string *error) {
  const std::wstring file = WidePath(path);
  DWORD ignored = 0, size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<char> block(size);
  if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, block.data())) {
    *error = "the module has no readable version resource";
    return false;
  }
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length) || !fixed) {
    *error = "the version resource has no fixed part";
    return false;
  }
  VersionRecord &r = *out;
  r.file_version_ms = fixed->dwFileVersionMS;
  r.file_version_ls = fixed->dwFileVersionLS;
  r.product_version_ms = fixed->dwProductVersionMS;
  r.product_version_ls = fixed->dwProductVersionLS;
  r.flags_mask = fixed->dwFileFlagsMask;
  r.flags = fixed->dwFileFlags;
  r.os = fixed->dwFileOS;
  r.type = fixed->dwFileType;
  r.subtype = fixed->dwFileSubtype;
  WORD *translation = nullptr;
  // One entry is two 16-bit words, language then code page, so fewer than 4 bytes cannot hold it.
  if (VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length) &&
      translation && length >= 4) {
    r.has_translation = true;
    r.language = translation[0];
    r.code_page = translation[1];
  }
  // The strings are UTF-16 in the resource: taken as they are, into UTF-8.
  for (const char *key : VersionStringKeys) {
    void *value = nullptr;
    std::wstring query = L"\\StringFileInfo\\040904b0\\" + WideFromUtf8(key);
    // The value is null-terminated text, so `length` is not needed to copy it.
    if (VerQueryValueW(block.data(), query.c_str(), &value, &length) && value)
      r.strings[key] = Utf8FromWide(static_cast<const wchar_t *>(value));
  }
  return true;
}
