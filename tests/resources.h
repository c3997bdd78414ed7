// Reads a loaded module's resources as the host does: bitmaps by id, and
// the languages each resource is stored under, read from the resource
// directory itself (EnumResourceLanguages), since FindResourceEx quietly
// falls back to a language-neutral resource.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct BitmapResource {
  uint32_t resource_bytes = 0;
  // BITMAPINFOHEADER fields.
  uint32_t header_size = 0;
  int32_t width = 0, height = 0;
  uint16_t planes = 0, bit_count = 0;
  uint32_t compression = 0, image_size = 0;
  int32_t x_pels_per_metre = 0, y_pels_per_metre = 0;
  uint32_t colours_used = 0, colours_important = 0;
  struct Colour {
    uint8_t r, g, b, reserved;
    bool operator==(const Colour &) const = default;
  };
  std::array<Colour, 256> palette{};
  std::vector<uint8_t> rows; // as stored: bottom-up, padded
  uint32_t row_bytes = 0;

  // Pixel index at column x, row y counted from the top.
  uint8_t at(int x, int y) const { return rows[size_t(height - 1 - y) * row_bytes + x]; }
  Colour colour(int x, int y) const { return palette[at(x, y)]; }
};

// Loads BITMAP `id` in language 1033 from `module`; false when there is none.
bool LoadBitmapResource(void *module, int id, BitmapResource *out);
// Languages under which resource (type, id) is stored.
std::vector<uint16_t> ResourceLanguages(void *module, const char *type, int id);
// The raw bytes of the version resource (type 16, id 1, language 1033).
std::vector<uint8_t> VersionResourceBytes(void *module);

constexpr uint16_t LanguageEnglishUs = 1033;
