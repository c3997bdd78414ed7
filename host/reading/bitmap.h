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

// A box of pixels, its edges inclusive.
struct OpaqueBox {
  int left, top, right, bottom;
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
  // The same box for each band of BandRows rows that has such pixels.
  static constexpr int BandRows = 8;
  std::vector<OpaqueBox> opaque_bands;
  // For each pixel, what lies within one pixel of it (either way, either
  // axis): NearNone when only pure black or the outside, NearUniform when
  // all nine pixels lie inside the bitmap and have one colour that is not
  // pure black, NearSome otherwise. A frame of one pixel round the bitmap
  // included: cell (x + 1, y + 1) of a (width + 2) x (height + 2) grid.
  enum Near : uint8_t { NearNone = 0, NearSome = 1, NearUniform = 2 };
  std::vector<uint8_t> near_opaque;
  Near NearOf(int x, int y) const {
    if (x < -1 || y < -1 || x > width || y > height) return NearNone;
    return Near(near_opaque[size_t(y + 1) * (width + 2) + (x + 1)]);
  }
  bool NearOpaque(int x, int y) const { return NearOf(x, y) != NearNone; }
  // The same for the block of four pixels (x, y), (x + 1, y), (x, y + 1)
  // and (x + 1, y + 1): cell (x + 1, y + 1) of a (width + 1) x (height + 1)
  // grid.
  std::vector<uint8_t> near_block;
  Near BlockOf(int x, int y) const {
    if (x < -1 || y < -1 || x >= width || y >= height) return NearNone;
    return Near(near_block[size_t(y + 1) * (width + 1) + (x + 1)]);
  }
  // For summing samples of an overlay: each pixel's red, green and blue
  // and a hit of 1, 16 bits each from the low end, 0 for pure black and
  // for a frame of SumsFrame pixels round the bitmap; sums_pitch a row.
  static constexpr int SumsFrame = 2;
  static constexpr int SumsShiftGreen = 16, SumsShiftBlue = 32, SumsShiftHits = 48;
  std::vector<uint64_t> overlay_sums;
  int sums_pitch = 0;
  // The entry of pixel (0, 0); (x, y) is at [y * sums_pitch + x] for x and y
  // from -SumsFrame to width - 1 + SumsFrame and height - 1 + SumsFrame.
  const uint64_t *OverlaySumsOrigin() const { return overlay_sums.data() + SumsFrame * sums_pitch + SumsFrame; }
  void Prepare();
  // Whether (x, y), inside by a pixel, and its eight neighbours share one
  // colour that is not pure black.
  bool UniformAround(int x, int y) const;
  // What the block of four pixels with (x, y) at its top left holds.
  Near BlockAt(int x, int y) const;

  uint8_t index(int x, int y) const { return pixels[size_t(y) * width + x]; }
  Rgb8 colour(int x, int y) const { return palette[index(x, y)]; }
};

// Resource ids are 16 bits.
constexpr uint32_t MaxResourceId = 0xFFFF;

// Reads BITMAP resource `id` from its `size` bytes of `data` and prepares it.
// Fails with a one-line reason when it is not an uncompressed 8-bit bitmap
// of the stated size.
bool ParseBitmapResource(const uint8_t *data, uint32_t size, uint32_t id, Bitmap *out, std::string *error);
// The same for a resource its reasons name `name` ("bitmap \"LOGO\"").
bool ParseBitmapResource(const uint8_t *data, uint32_t size, const std::string &name, Bitmap *out, std::string *error);
