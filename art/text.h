// Text set with FreeType and fitted to a pixel box: the glyph outlines are
// scaled and placed so that their ink (every pixel the rasteriser covers at
// all) fills exactly the box's rows, and its columns as the fit asks.
#pragma once

#include <memory>
#include <string>

#include "coverage.h"

// An inclusive box of pixel columns and rows.
struct PixelBox {
  int left, top, right, bottom;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
  bool operator==(const PixelBox &) const = default;
};

enum class TextFit {
  Exact,         // ink fills the box in both directions
  HeightCentred, // ink fills the box's rows; the font's proportions set the
                 // width, centred in the box's columns (and narrowed to fit)
};

class TextRasteriser {
public:
  // Opens the font file; throws std::runtime_error when FreeType cannot.
  explicit TextRasteriser(const std::string &font_path);
  ~TextRasteriser();
  TextRasteriser(const TextRasteriser &) = delete;
  TextRasteriser &operator=(const TextRasteriser &) = delete;

  // Coverage of `text` fitted to `box` on a map of the given size, with
  // `tracking` (a share of the em, negative for tighter) added between
  // glyphs. Throws when no placement gives the ink box asked for.
  Coverage Render(const std::string &text, const PixelBox &box, TextFit fit, int map_width, int map_height,
                  double tracking = 0.0) const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The box of pixels with any coverage at all, or all -1 when there is none.
PixelBox InkBox(const Coverage &map);
