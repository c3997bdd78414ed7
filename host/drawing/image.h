// An RGB picture the viewer draws into and writes as PNG.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bitmap.h"

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb; // 3 bytes a pixel, row 0 at the top

  RgbImage() = default;
  RgbImage(int w, int h, Rgb8 fill = {0, 0, 0});
  Rgb8 at(int x, int y) const;
  void Set(int x, int y, Rgb8 c);
  // Copies `other` with its top-left corner at (x, y), clipped.
  void Paste(const RgbImage &other, int x, int y);
  void FillRect(int x0, int y0, int x1, int y1, Rgb8 c); // inclusive, clipped
  // Text (UTF-8) in a small built-in font, `scale` pixels a font unit. The
  // font has printable ASCII alone: any other character is drawn as '?'.
  void PrintText(int x, int y, const std::string &text, Rgb8 c, int scale);
  static int TextWidth(const std::string &text, int scale);
};

// The picture as PNG bytes, made for speed (a page waits for each frame):
// every row unfiltered, deflated at zlib's fastest level. WritePng
// writes the same bytes to a file.
bool EncodePng(const RgbImage &image, std::string *out);
// Writes the picture as PNG; false when the file cannot be written.
bool WritePng(const RgbImage &image, const std::string &path);
// Reads a PNG of any colour type and depth into a picture (alpha dropped);
// false when the bytes are not a whole PNG this reader takes.
bool DecodePng(const std::string &bytes, RgbImage *out);
