/*
 * Turns the bytes of an 8-bit BITMAP resource into a Bitmap and derives the tables that drawing
 * reads. ParseBitmapResource checks the header and the size before it touches `out`, fills in the
 * palette and pixels, then calls Prepare. Prepare expands the pixels to colours first, because the
 * runs, boxes, neighbourhood grids and overlay sums are all worked out from those. Pure black
 * counts as not opaque, whichever palette index gives it.
 */
#include "bitmap.h"

#include <algorithm>

#include <string.h>

namespace {
constexpr uint32_t InfoHeaderBytes = 40;
constexpr uint32_t PaletteEntries = 256;
constexpr uint32_t ColoursUsedAt = 32; // in the BITMAPINFOHEADER

// Copied byte by byte, so `p` needs no alignment; the caller must have checked that four bytes are
// there.
uint32_t U32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}
uint16_t U16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
} // namespace

bool ParseBitmapResource(const uint8_t *data, uint32_t size, uint32_t id, Bitmap *out, std::string *error) {
  return ParseBitmapResource(data, size, "bitmap " + std::to_string(id), out, error);
}

bool ParseBitmapResource(const uint8_t *data, uint32_t size, const std::string &name, Bitmap *out, std::string *error) {
  // Has to come first: the fields read below reach up to byte 35 of the header.
  if (size < InfoHeaderBytes) {
    *error = name + " is too short to hold a bitmap header";
    return false;
  }
  const uint32_t header = U32(data);
  const int32_t width = int32_t(U32(data + 4)), height = int32_t(U32(data + 8));
  const uint16_t bits = U16(data + 14);
  const uint32_t compression = U32(data + 16), colours = U32(data + ColoursUsedAt);
  if (header != InfoHeaderBytes) {
    *error = name + " has a " + std::to_string(header) + "-byte header, not a 40-byte BITMAPINFOHEADER";
    return false;
  }
  if (bits != 8) {
    *error = name + " is not an 8-bit bitmap (" + std::to_string(bits) + " bits per pixel)";
    return false;
  }
  // A negative height marks a top-down bitmap. The limit of 4096 a side also bounds what is
  // allocated for the pixels and the tables.
  if (compression != 0 || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
    *error = name + " is compressed, top-down or of an implausible size";
    return false;
  }
  // 0 colours used is the whole palette of 256.
  if (colours != 0 && colours < PaletteEntries) {
    *error =
        name + " has a short palette: " + std::to_string(colours) + " colours, not " + std::to_string(PaletteEntries);
    return false;
  }
  if (colours > PaletteEntries) {
    *error = name + " has a palette of " + std::to_string(colours) + " colours, more than an 8-bit bitmap's " +
             std::to_string(PaletteEntries);
    return false;
  }
  // Stored rows are padded to a multiple of four bytes: a width of 5 takes 8, a width of 8 stays
  // 8. A 5 x 2 bitmap thus needs 40 + 1024 + 16 = 1080 bytes; bytes beyond that are accepted.
  const uint32_t row_bytes = (uint32_t(width) + 3) & ~3u;
  const uint64_t need = uint64_t(InfoHeaderBytes) + 4 * PaletteEntries + uint64_t(row_bytes) * uint32_t(height);
  if (size < need) {
    *error = name + " holds " + std::to_string(size) + " bytes, less than its " + std::to_string(need);
    return false;
  }
  Bitmap &b = *out;
  b.width = width;
  b.height = height;
  b.resource_bytes = size;
  const uint8_t *palette = data + InfoHeaderBytes;
  // The resource stores each colour as blue, green, red and an unused byte, so the order is turned
  // round here.
  for (uint32_t i = 0; i < PaletteEntries; ++i)
    b.palette[i] = {palette[4 * i + 2], palette[4 * i + 1], palette[4 * i]};
  const uint8_t *rows = palette + 4 * PaletteEntries;
  b.pixels.resize(size_t(width) * height);
  // Stored rows run bottom-up: with a height of 3, row 0 comes from stored row 2. Only `width`
  // bytes are copied, which drops the padding.
  for (int y = 0; y < height; ++y)
    memcpy(&b.pixels[size_t(y) * width], rows + size_t(height - 1 - y) * row_bytes, width);
  b.Prepare();
  return true;
}

void Bitmap::Prepare() {
  rgb.resize(pixels.size());
  for (size_t i = 0; i < pixels.size(); ++i)
    rgb[i] = palette[pixels[i]];
  opaque_runs.assign(size_t(height), {});
  // Starts as an inside-out box, so that the first opaque pixel sets every edge; without one,
  // right and bottom stay -1.
  opaque_left = width, opaque_top = height, opaque_right = -1, opaque_bottom = -1;
  for (int y = 0; y < height; ++y) {
    const Rgb8 *row = &rgb[size_t(y) * width];
    for (int x = 0; x < width;) {
      if (row[x].IsPureBlack()) {
        ++x;
        continue;
      }
      // A row of black, red, blue, black gives the single run {1, 3}: a run ends at black or at
      // the row's end, not at a change of colour.
      int begin = x;
      while (x < width && !row[x].IsPureBlack())
        ++x;
      opaque_runs[size_t(y)].push_back({begin, x});
      opaque_left = std::min(opaque_left, begin), opaque_right = std::max(opaque_right, x - 1);
      opaque_top = std::min(opaque_top, y), opaque_bottom = y;
    }
  }
  opaque_bands.clear();
  for (int band = 0; band < height; band += BandRows) {
    OpaqueBox box{width, height, -1, -1};
    // The last band may be short: a height of 20 gives bands of 8, 8 and 4 rows.
    for (int y = band; y < std::min(height, band + BandRows); ++y)
      for (const OpaqueRun &run : opaque_runs[size_t(y)]) {
        box.left = std::min(box.left, run.begin), box.right = std::max(box.right, run.end - 1);
        box.top = std::min(box.top, y), box.bottom = y;
      }
    if (box.right >= 0) opaque_bands.push_back(box);
  }
  const size_t stride = size_t(width) + 2;
  near_opaque.assign(stride * (size_t(height) + 2), 0);
  // Grid cells are shifted by one from pixels, so writing from `run.begin` already starts one
  // pixel to the left. The run [3, 5) in row 4 marks cells 3 to 6 of grid rows 4 to 6, which are
  // pixels 2 to 5 of rows 3 to 5.
  for (int y = 0; y < height; ++y)
    for (const OpaqueRun &run : opaque_runs[size_t(y)])
      for (int dy = 0; dy <= 2; ++dy)
        memset(&near_opaque[size_t(y + dy) * stride + size_t(run.begin)], NearSome, size_t(run.end - run.begin) + 2);
  // Must follow the pass above, whose memset would overwrite NearUniform with NearSome. Edge
  // pixels are left out because UniformAround reads all eight neighbours unchecked.
  for (int y = 1; y + 1 < height; ++y)
    for (int x = 1; x + 1 < width; ++x)
      if (UniformAround(x, y)) near_opaque[size_t(y + 1) * stride + size_t(x + 1)] = NearUniform;
  near_block.assign(size_t(width + 1) * size_t(height + 1), NearNone);
  for (int y = -1; y < height; ++y)
    for (int x = -1; x < width; ++x)
      near_block[size_t(y + 1) * (width + 1) + size_t(x + 1)] = BlockAt(x, y);
  sums_pitch = width + 2 * SumsFrame;
  overlay_sums.assign(size_t(sums_pitch) * size_t(height + 2 * SumsFrame), 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // A colour of (1, 2, 3) becomes 0x0001000300020001. Entries can be added as plain integers
      // while no 16-bit field overflows: 257 samples of 255 make exactly 65535.
      const Rgb8 c = rgb[size_t(y) * width + x];
      if (c.IsPureBlack()) continue;
      overlay_sums[size_t(y + SumsFrame) * sums_pitch + size_t(x + SumsFrame)] =
          uint64_t(c.r) | uint64_t(c.g) << SumsShiftGreen | uint64_t(c.b) << SumsShiftBlue |
          uint64_t(1) << SumsShiftHits;
    }
}

Bitmap::Near Bitmap::BlockAt(int x, int y) const {
  int opaque = 0, same = 0;
  const Rgb8 *first = nullptr;
  for (int dy = 0; dy <= 1; ++dy)
    for (int dx = 0; dx <= 1; ++dx) {
      // Pixels outside the bitmap are skipped, so a block across the edge never counts four alike
      // and is NearSome at most.
      if (x + dx < 0 || y + dy < 0 || x + dx >= width || y + dy >= height) continue;
      const Rgb8 &c = rgb[size_t(y + dy) * width + (x + dx)];
      if (c.IsPureBlack()) continue;
      ++opaque;
      if (!first) first = &c;
      same += c == *first;
    }
  constexpr int Four = 4;
  return opaque == 0 ? NearNone : same == Four ? NearUniform : NearSome;
}

bool Bitmap::UniformAround(int x, int y) const {
  const Rgb8 centre = rgb[size_t(y) * width + x];
  if (centre.IsPureBlack()) return false;
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      if (!(rgb[size_t(y + dy) * width + (x + dx)] == centre)) return false;
  return true;
}
