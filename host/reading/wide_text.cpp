/*
 * Each conversion calls the system twice, first to measure and then to fill a string of that size;
 * a failed measurement gives an empty string. WidePath falls back on the plain converted path when
 * it cannot be made absolute.
 */
#include "wide_text.h"

#include <windows.h>

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring WidePath(const std::string &path) {
  const std::wstring wide = WideFromUtf8(path);
  DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (!need) return wide;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
  // On success the count leaves out the terminator that `need` includes, so `got >= need` means
  // the path did not fit.
  if (!got || got >= need) return wide;
  full.resize(got);
  const wchar_t *Prefix = L"\\\\?\\";
  if (full.size() < MAX_PATH || full.rfind(Prefix, 0) == 0) return full;
  return Prefix + full;
}
