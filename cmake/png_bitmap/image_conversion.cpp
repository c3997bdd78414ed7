#include "image_conversion.h"

#include <algorithm>

#include "palette_reduction.h"

namespace {

constexpr uint8_t Opaque = 255, Transparent = 0;
constexpr int Bpp = 4; // bytes of one decoded pixel

std::string Position(size_t pixel, int width) {
  std::string text = "(";
  text += std::to_string(pixel % size_t(width));
  text += ", ";
  text += std::to_string(pixel / size_t(width));
  return text + ")";
}

std::string MoreOf(size_t count) { return count > 1 ? " (and " + std::to_string(count - 1) + " more like it)" : ""; }

// The first pixel for which `is` holds, and how many do; nullopt if none.
template <typename Test> std::optional<std::pair<size_t, size_t>> Find(const RgbaImage &image, Test is) {
  const size_t pixels = size_t(image.width) * size_t(image.height);
  std::optional<std::pair<size_t, size_t>> found;
  for (size_t p = 0; p < pixels; ++p) {
    if (!is(&image.rgba[p * Bpp])) continue;
    if (!found) found = {p, 0};
    ++found->second;
  }
  return found;
}

// Each pixel's colour as it will be drawn, or nullopt with `error` set.
std::optional<std::vector<PackedRgb>> Colours(const RgbaImage &image, bool near_black, std::string *error) {
  if (auto half = Find(image, [](const uint8_t *px) { return px[3] != Opaque && px[3] != Transparent; })) {
    const uint8_t alpha = image.rgba[half->first * Bpp + 3];
    *error = "pixel " + Position(half->first, image.width) + " is half-transparent (alpha " + std::to_string(alpha) +
             ")" + MoreOf(half->second) +
             "; the host draws a pixel fully or not at all: make every pixel fully opaque or fully transparent";
    return std::nullopt;
  }
  const bool any_transparent = Find(image, [](const uint8_t *px) { return px[3] == Transparent; }).has_value();
  auto opaque_black = [](const uint8_t *px) { return px[3] == Opaque && px[0] == 0 && px[1] == 0 && px[2] == 0; };
  if (any_transparent && !near_black) {
    if (auto black = Find(image, opaque_black)) {
      *error = "pixel " + Position(black->first, image.width) +
               " is opaque pure black in an image with transparent pixels" + MoreOf(black->second) +
               "; the host leaves pure black undrawn, so it would vanish: draw it as (1, 1, 1) or pass --near-black";
      return std::nullopt;
    }
  }
  std::vector<PackedRgb> colours(size_t(image.width) * size_t(image.height));
  for (size_t p = 0; p < colours.size(); ++p) {
    const uint8_t *px = &image.rgba[p * Bpp];
    if (px[3] == Transparent)
      colours[p] = PureBlack;
    else if (any_transparent && opaque_black(px))
      colours[p] = PackedRgb(NearBlackLevel) * 0x010101;
    else
      colours[p] = PackedRgb(px[0]) << 16 | PackedRgb(px[1]) << 8 | px[2];
  }
  return colours;
}

// Where the colours in `used` (ascending, distinct) start in the palette:
// after pure black, unless it is among them or there is no room for it.
size_t FirstEntry(const std::vector<PackedRgb> &used) {
  return used.size() < MaxPaletteColours && used.front() != PureBlack ? 1 : 0;
}

Palette PaletteOf(const std::vector<PackedRgb> &used, size_t first) {
  Palette palette{};
  for (size_t i = 0; i < used.size(); ++i)
    palette[first + i] = {uint8_t(used[i] >> 16), uint8_t(used[i] >> 8), uint8_t(used[i])};
  return palette;
}

} // namespace

std::optional<IndexedImage> ConvertImage(const RgbaImage &image, const ConversionOptions &options, std::string *error) {
  std::optional<std::vector<PackedRgb>> colours = Colours(image, options.near_black, error);
  if (!colours) return std::nullopt;
  const std::vector<ColourCount> counts = CountColours(*colours);
  std::vector<PackedRgb> becomes(counts.size());
  std::transform(counts.begin(), counts.end(), becomes.begin(), [](const ColourCount &c) { return c.colour; });
  if (counts.size() > MaxPaletteColours) {
    if (!options.quantize) {
      *error = "has " + std::to_string(counts.size()) + " colours, more than the 256 a bitmap's palette holds" +
               ": reduce it to 256 colours (an indexed PNG) or pass --quantize";
      return std::nullopt;
    }
    const bool has_black = counts.front().colour == PureBlack;
    becomes = MedianCut(counts, MaxPaletteColours - (has_black ? 1 : 0));
  }
  std::vector<PackedRgb> used = becomes;
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  IndexedImage out(image.width, image.height);
  const size_t first = FirstEntry(used);
  out.palette = PaletteOf(used, first);
  for (size_t p = 0; p < colours->size(); ++p) {
    const size_t at = size_t(std::lower_bound(counts.begin(), counts.end(), (*colours)[p],
                                              [](const ColourCount &c, PackedRgb v) { return c.colour < v; }) -
                             counts.begin());
    const size_t index = size_t(std::lower_bound(used.begin(), used.end(), becomes[at]) - used.begin());
    out.pixels[p] = uint8_t(first + index);
  }
  return out;
}
