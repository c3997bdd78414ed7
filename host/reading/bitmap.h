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

// A run [begin, end) of pixels in one row that are not pure black.
struct OpaqueRun {
  int begin, end;
};

struct Bitmap {
  int width = 0;
  int height = 0;
  std::array<Rgb8, 256> palette{};
  std::vector<uint8_t> pixels; // row 0 at the top
  uint32_t resource_bytes = 0;

  // What the renderer draws from, made by Prepare (ParseBitmapResource
  // calls it): every pixel's colour, each row's runs of pixels that are not pure
  // black, and the box round all of those (empty when there are none).
  std::vector<Rgb8> rgb;
  std::vector<std::vector<OpaqueRun>> opaque_runs;
  int opaque_left = 0, opaque_top = 0, opaque_right = -1, opaque_bottom = -1; // inclusive
  // 1 where a pixel lies within one pixel (either way, either axis) of one
  // that is not pure black; a frame of one pixel round the bitmap included:
  // cell (x + 1, y + 1) of a (width + 2) x (height + 2) grid.
  std::vector<uint8_t> near_opaque;
  bool NearOpaque(int x, int y) const {
    return x >= -1 && y >= -1 && x <= width && y <= height && near_opaque[size_t(y + 1) * (width + 2) + (x + 1)];
  }
  void Prepare();

  uint8_t index(int x, int y) const { return pixels[size_t(y) * width + x]; }
  Rgb8 colour(int x, int y) const { return palette[index(x, y)]; }
};

// Resource ids are 16 bits.
constexpr uint32_t MaxResourceId = 0xFFFF;

// Reads BITMAP resource `id` from its `size` bytes of `data` and prepares it.
// Fails with a one-line reason when it is not an uncompressed 8-bit bitmap
// of the stated size.
bool ParseBitmapResource(const uint8_t *data, uint32_t size, uint32_t id, Bitmap *out, std::string *error);
