// An 8-bit palette image and its BMP file form, the form windres turns into
// a BITMAP resource (the resource is the file less its 14-byte file header).
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb &) const = default;
};

using Palette = std::array<Rgb, 256>;

struct IndexedImage {
  int width = 0;
  int height = 0;
  Palette palette{};           // entries no pixel uses stay black
  std::vector<uint8_t> pixels; // row 0 at the top, width bytes a row

  IndexedImage(int w, int h, uint8_t fill = 0) : width(w), height(h), pixels(size_t(w) * h, fill) {}
  uint8_t &at(int x, int y) { return pixels[size_t(y) * width + x]; }
  uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
  void FillRect(int x0, int y0, int x1, int y1, uint8_t index); // inclusive corners
};

// Pixels per metre written into every bitmap header, across and down.
constexpr int32_t BitmapPixelsPerMetre = 2834;

// Bytes of one stored pixel row: one byte a pixel, padded to 4.
constexpr int BmpRowBytes(int width) { return (width + 3) & ~3; }

// The BMP file: file header, 40-byte info header, 256-entry palette, rows
// bottom-up. Deterministic: the same image always gives the same bytes.
std::vector<uint8_t> EncodeBmp(const IndexedImage &image);
bool WriteBmp(const IndexedImage &image, const std::string &path);

// A grey ramp: entry i is (i, i, i).
Palette GreyRampPalette();
