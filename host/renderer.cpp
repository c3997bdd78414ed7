/*
 * Draws a gauge by painting its elements in tree order onto an image the size of the first bitmap,
 * later ones over earlier ones. Static images are copied, moving images show a shifted window of
 * their bitmap, and needles are turned about their pivot and blended at the edges. `bitmaps` and
 * `drives` are indexed like the tree's elements, and at least one bitmap must be given. A failure
 * part-way leaves the elements drawn so far in the image.
 */
#include "renderer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;
// Samples along each axis of a destination pixel when turning a needle.
constexpr int NeedleSamples = 4;
// An unturned needle bitmap points along +x: 90 degrees from 12 o'clock.
constexpr double UnturnedNeedleAngle = 90.0;

// Passing dx first and negating dy puts 0 at 12 o'clock and makes angles grow clockwise with y
// pointing down: (1, 0) gives 90, (0, 1) gives 180, and (-1, 0) gives -90, returned as 270.
double AngleOfPoint(double dx, double dy) {
  double a = std::atan2(dx, -dy) * 180.0 / Pi;
  return a < 0 ? a + 360.0 : a;
}

bool Transparent(const ElementHeader &e, Rgb8 c) { return (e.render_flags & RenderFlagOverlay) && c.IsPureBlack(); }

void DrawStatic(const ElementHeader &e, const Bitmap &b, RgbImage &out) {
  const int x0 = e.pos_x - e.origin_x, y0 = e.pos_y - e.origin_y;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (!Transparent(e, b.colour(x, y))) out.Set(x0 + x, y0 + y, b.colour(x, y));
}

bool DrawMoving(const MovingImageElement &m, const Bitmap &b, const ElementDrive &d, RgbImage &out,
                std::string *error) {
  const double range_x = m.x_max - m.x_min, range_y = m.y_max - m.y_min;
  // Written as negations so that a NaN range is refused as well.
  if (!(range_x < b.width) || !(range_y < b.height)) {
    *error =
        "moving image with bitmap " + std::to_string(m.header.bitmap_id) + " has axis ranges larger than its bitmap";
    return false;
  }
  // The window is what the bitmap leaves after its travel: 100 columns with a range of 0 to 40
  // show 60, and the largest shift of 40 reaches column 99, the last.
  const int window_w = b.width - int(std::lround(range_x)), window_h = b.height - int(std::lround(range_y));
  const int shift_x = MovingShift(d.x, m.x_min, m.x_max), shift_y = MovingShift(d.y, m.y_min, m.y_max);
  const int x0 = m.header.pos_x - m.header.origin_x, y0 = m.header.pos_y - m.header.origin_y;
  for (int y = 0; y < window_h; ++y)
    for (int x = 0; x < window_w; ++x) {
      Rgb8 c = b.colour(x + shift_x, y + shift_y);
      if (!Transparent(m.header, c)) out.Set(x0 + x, y0 + y, c);
    }
  return true;
}

// Nearest whole number for the sample grid, without a library call: exact
// for every coordinate a gauge can have.
int Nearest(double v) { return int(v + 32768.5) - 32768; }

// Works backwards from the destination: each pixel's sample points are turned back into the
// bitmap, the hits give the mean colour, and their share of the 16 samples gives the opacity, so 4
// hits blend at 0.25.
void DrawNeedle(const NeedleElement &n, const Bitmap &b, const ElementDrive &d, RgbImage &out) {
  const double turn = (NeedleAngle(n, d.needle) - UnturnedNeedleAngle) * Pi / 180.0;
  const double c = std::cos(turn), s = std::sin(turn);
  const double px = n.header.pos_x, py = n.header.pos_y, ox = n.header.origin_x, oy = n.header.origin_y;
  // The destination pixels the turned bitmap covers: the box round its corners.
  double x_low = 1e9, x_high = -1e9, y_low = 1e9, y_high = -1e9;
  // Pixel centres lie on whole coordinates, so the bitmap's edges are half a pixel further out.
  for (double cx : {-0.5, b.width - 0.5})
    for (double cy : {-0.5, b.height - 0.5}) {
      double dx = c * (cx - ox) - s * (cy - oy), dy = s * (cx - ox) + c * (cy - oy);
      x_low = std::min(x_low, px + dx), x_high = std::max(x_high, px + dx);
      y_low = std::min(y_low, py + dy), y_high = std::max(y_high, py + dy);
    }
  const int x_first = std::max(0, int(std::floor(x_low))), x_last = std::min(out.width - 1, int(std::ceil(x_high)));
  const int y_first = std::max(0, int(std::floor(y_low))), y_last = std::min(out.height - 1, int(std::ceil(y_high)));
  for (int y = y_first; y <= y_last; ++y)
    for (int x = x_first; x <= x_last; ++x) {
      int r = 0, g = 0, bl = 0, hits = 0;
      for (int sy = 0; sy < NeedleSamples; ++sy)
        for (int sx = 0; sx < NeedleSamples; ++sx) {
          // Sample point relative to the pivot, turned back into the bitmap.
          double dx = x + (sx + 0.5) / NeedleSamples - 0.5 - px, dy = y + (sy + 0.5) / NeedleSamples - 0.5 - py;
          // Nearest shifts the value up before truncating, so -0.6 becomes -1 and is skipped below
          // instead of landing on column 0.
          int ix = Nearest(c * dx + s * dy + ox), iy = Nearest(-s * dx + c * dy + oy);
          if (ix < 0 || iy < 0 || ix >= b.width || iy >= b.height) continue;
          Rgb8 colour = b.colour(ix, iy);
          if (Transparent(n.header, colour)) continue;
          r += colour.r, g += colour.g, bl += colour.b;
          ++hits;
        }
      if (!hits) continue;
      // Dividing by the hits alone keeps missed samples from darkening the edge; adding half of
      // them rounds to nearest.
      Rgb8 mean{uint8_t((r + hits / 2) / hits), uint8_t((g + hits / 2) / hits), uint8_t((bl + hits / 2) / hits)};
      out.Blend(x, y, mean, double(hits) / (NeedleSamples * NeedleSamples));
    }
}

} // namespace

// Clamps to the range, with NaN taken as `low`, then rounds to whole pixels: 12.6 in 10 to 20
// gives 3.
int MovingShift(double value, double low, double high) {
  if (std::isnan(value) || value < low) value = low;
  if (value > high) value = high;
  return int(std::lround(value - low));
}

double NeedleAngle(const NeedleElement &needle, double value) {
  const ScalePoint *scale = needle.scale;
  const uint32_t count = needle.scale_count;
  auto angle_of = [&](uint32_t i) {
    return AngleOfPoint(scale[i].x - needle.header.pos_x, scale[i].y - needle.header.pos_y);
  };
  if (count == 0) return UnturnedNeedleAngle;
  if (std::isnan(value) || value <= scale[0].value) return angle_of(0);
  if (value >= scale[count - 1].value) return angle_of(count - 1);
  uint32_t i = 0;
  while (i + 2 < count && value > scale[i + 1].value)
    ++i;
  const double from = angle_of(i), to = angle_of(i + 1);
  // From 350 to 10 degrees: (-340 + 540) mod 360 is 200, less 180 is a turn of 20 through 12
  // o'clock. Points exactly opposite give -180.
  double turn = std::fmod(to - from + 540.0, 360.0) - 180.0; // the shorter way, -180 .. 180
  // Here the value lies above point i and not above point i + 1, so the divisor is positive even
  // if neighbouring points share a value.
  const double t = (value - scale[i].value) / (scale[i + 1].value - scale[i].value);
  double a = std::fmod(from + t * turn + 360.0, 360.0);
  return a;
}

bool RenderGauge(const GaugeTree &tree, const std::vector<Bitmap> &bitmaps, const std::vector<ElementDrive> &drives,
                 RgbImage *out, std::string *error) {
  const Bitmap &background = bitmaps[0];
  *out = RgbImage(background.width, background.height);
  for (size_t i = 0; i < tree.elements.size(); ++i) {
    const ElementHeader &e = *tree.elements[i].record;
    switch (e.kind) {
    case ElementKindStaticImage: DrawStatic(e, bitmaps[i], *out); break;
    case ElementKindMovingImage:
      if (!DrawMoving(reinterpret_cast<const MovingImageElement &>(e), bitmaps[i], drives[i], *out, error))
        return false;
      break;
    case ElementKindNeedle: DrawNeedle(reinterpret_cast<const NeedleElement &>(e), bitmaps[i], drives[i], *out); break;
    default: *error = "element " + std::to_string(i) + " has unknown kind " + std::to_string(e.kind); return false;
    }
  }
  return true;
}
