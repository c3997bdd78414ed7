/*
 * Copies bitmap and version resources out of a loaded module and lists the languages a resource is
 * stored under. Both loaders go through one lookup that returns an owned byte vector, empty when
 * nothing is found. The bitmap loader then decodes that copy by fixed offsets, checking its size
 * before each further part.
 */
#include "resources.h"

#include <windows.h>

#include <string.h>

namespace {
// Returning TRUE keeps the enumeration going; param carries the caller's vector.
BOOL CALLBACK AddLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) {
  reinterpret_cast<std::vector<uint16_t> *>(param)->push_back(language);
  return TRUE;
}

std::vector<uint8_t> ResourceBytes(void *module, LPCSTR type, int id) {
  HMODULE m = static_cast<HMODULE>(module);
  HRSRC found = FindResourceExA(m, type, MAKEINTRESOURCEA(id), LanguageEnglishUs);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(m, found);
  const uint8_t *data = static_cast<const uint8_t *>(LockResource(loaded));
  return std::vector<uint8_t>(data, data + SizeofResource(m, found));
}

// Copies instead of casting, so alignment doesn't matter; there is no bounds check, so the caller
// must check the size first.
template <typename T> T Read(const std::vector<uint8_t> &b, size_t at) {
  T v;
  memcpy(&v, b.data() + at, sizeof v);
  return v;
}
} // namespace

std::vector<uint16_t> ResourceLanguages(void *module, const char *type, int id) {
  std::vector<uint16_t> languages;
  EnumResourceLanguagesA(static_cast<HMODULE>(module), type, MAKEINTRESOURCEA(id), AddLanguage,
                         reinterpret_cast<LONG_PTR>(&languages));
  return languages;
}

// A false return may leave *out partly filled, since the header fields are stored before they are
// checked.
bool LoadBitmapResource(void *module, int id, BitmapResource *out) {
  std::vector<uint8_t> b = ResourceBytes(module, reinterpret_cast<LPCSTR>(RT_BITMAP), id);
  if (b.size() < 40) return false;
  BitmapResource &r = *out;
  r.resource_bytes = uint32_t(b.size());
  r.header_size = Read<uint32_t>(b, 0);
  r.width = Read<int32_t>(b, 4);
  r.height = Read<int32_t>(b, 8);
  r.planes = Read<uint16_t>(b, 12);
  r.bit_count = Read<uint16_t>(b, 14);
  r.compression = Read<uint32_t>(b, 16);
  r.image_size = Read<uint32_t>(b, 20);
  r.x_pels_per_metre = Read<int32_t>(b, 24);
  r.y_pels_per_metre = Read<int32_t>(b, 28);
  r.colours_used = Read<uint32_t>(b, 32);
  r.colours_important = Read<uint32_t>(b, 36);
  if (r.header_size != 40 || r.bit_count != 8 || r.width <= 0 || r.height <= 0) return false;
  size_t palette_at = r.header_size;
  if (b.size() < palette_at + 1024) return false;
  // Entries are stored blue, green, red, reserved, hence the swapped offsets.
  for (int i = 0; i < 256; ++i)
    r.palette[i] = {b[palette_at + 4 * i + 2], b[palette_at + 4 * i + 1], b[palette_at + 4 * i],
                    b[palette_at + 4 * i + 3]};
  // Rounds up to a multiple of 4: width 81 gives 84 & ~3 = 84, width 80 stays 80.
  r.row_bytes = (uint32_t(r.width) + 3) & ~3u;
  size_t pixels_at = palette_at + 1024;
  if (b.size() < pixels_at + size_t(r.row_bytes) * r.height) return false;
  r.rows.assign(b.begin() + pixels_at, b.begin() + pixels_at + size_t(r.row_bytes) * r.height);
  return true;
}

std::vector<uint8_t> VersionResourceBytes(void *module) {
  return ResourceBytes(module, reinterpret_cast<LPCSTR>(RT_VERSION), 1);
}
