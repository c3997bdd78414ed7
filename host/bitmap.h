// A module's BITMAP resource as the host draws it: 8 bits a pixel with a
// 256-entry palette, rows top-down after loading.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct Rgb8 {
  uint8_t r, g, b;
  bool operator==(const Rgb8 &) const = default;
  bool IsPureBlack() const { return r == 0 && g == 0 && b == 0; }
};

struct Bitmap {
  int width = 0;
  int height = 0;
  std::array<Rgb8, 256> palette{};
  std::vector<uint8_t> pixels; // row 0 at the top
  uint32_t resource_bytes = 0;

  uint8_t index(int x, int y) const { return pixels[size_t(y) * width + x]; }
  Rgb8 colour(int x, int y) const { return palette[index(x, y)]; }
};

// Loads BITMAP `id` from the module `handle` (any language, as the loader
// picks it). Fails with a one-line reason when there is no such resource or
// it is not an uncompressed 8-bit bitmap of the stated size.
bool LoadModuleBitmap(void *handle, uint32_t id, Bitmap *out, std::string *error);

// Languages under which a resource of `type` (a MAKEINTRESOURCE value) and `id` is stored.
std::vector<uint16_t> ModuleResourceLanguages(void *handle, uintptr_t type, uint32_t id);
