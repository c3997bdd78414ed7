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

namespace {

// The system's own full path of `path`, or `path` when it has none.
std::wstring SystemFullPath(const std::wstring &path) {
  DWORD need = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (!need) return path;
  std::wstring full(need, L'\0');
  DWORD got = GetFullPathNameW(path.c_str(), need, full.data(), nullptr);
  if (!got || got >= need) return path;
  full.resize(got);
  return full;
}

// Where the last part of `path` starts: after its last separator, or after
// the colon of a drive-relative path ("C:name").
size_t LastPartStart(const std::wstring &path) {
  const size_t separator = path.find_last_of(L"\\/");
  if (separator != std::wstring::npos) return separator + 1;
  return path.size() >= 2 && path[1] == L':' ? 2 : 0;
}

// `path` with every part's trailing dots and spaces dropped, as the system
// drops them from the last part of what it makes: a folder made as "Com2 "
// is "Com2", and "Com2 \file" has to reach it. Parts of dots and spaces
// alone (".", "..") are kept for the system to read.
std::wstring TrimmedParts(std::wstring path) {
  for (size_t end = path.size(); end > 0;) {
    const size_t separator = path.find_last_of(L"\\/", end - 1);
    const size_t start = separator == std::wstring::npos ? 0 : separator + 1;
    const size_t kept = path.find_last_not_of(L". ", end - 1);
    if (kept != std::wstring::npos && kept >= start) path.erase(kept + 1, end - kept - 1);
    end = start ? start - 1 : 0;
  }
  return path;
}

// The full path of `path` with its last part taken as a name: the system
// would make a last part such as "COM1", "nul.gau" or "Aux.png" a device,
// so only the folder goes through it.
std::wstring FullPath(const std::wstring &given) {
  const std::wstring path = TrimmedParts(given);
  const size_t start = LastPartStart(path);
  std::wstring name = path.substr(start);
  if (name.empty() || name.find_first_not_of(L". ") == std::wstring::npos)
    return SystemFullPath(path); // "", ".", "..", "dir\"
  std::wstring folder = SystemFullPath(start ? path.substr(0, start) : L".");
  if (folder.empty() || (folder.back() != L'\\' && folder.back() != L'/')) folder += L'\\';
  return folder + name;
}

} // namespace

std::wstring WidePath(const std::string &path) {
  const std::wstring wide = WideFromUtf8(path);
  const std::wstring Prefix = L"\\\\?\\", DevicePrefix = L"\\\\.\\", SharePrefix = L"\\\\";
  if (wide.rfind(Prefix, 0) == 0 || wide.rfind(DevicePrefix, 0) == 0) return wide;
  const std::wstring full = FullPath(wide);
  if (full.rfind(DevicePrefix, 0) == 0 || full.rfind(Prefix, 0) == 0) return full;
  if (full.rfind(SharePrefix, 0) == 0) return Prefix + L"UNC\\" + full.substr(SharePrefix.size());
  if (full.size() < 3 || full[1] != L':') return full; // not a full path: the system says why
  return Prefix + full;
}
