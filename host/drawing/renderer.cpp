#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr double Pi = 3.14159265358979323846;
// Samples along each axis of a destination pixel when turning a needle.
constexpr int NeedleSamples = 4;
// An unturned needle bitmap points along +x: 90 degrees from 12 o'clock.
constexpr double UnturnedNeedleAngle = 90.0;

double AngleOfPoint(double dx, double dy) {
  double a = std::atan2(dx, -dy) * 180.0 / Pi;
  return a < 0 ? a + 360.0 : a;
}

// Copies the w x h block of `b` at (sx, sy) to (dx, dy) of the canvas,
// clipped to it; with `overlay`, pure black pixels are left out. A block
// always lies inside its bitmap.
void Blit(const Bitmap &b, int sx, int sy, int w, int h, int dx, int dy, bool overlay, RgbImage &out) {
  const int first = std::max(0, -dx), last = std::min(w, out.width - dx); // columns of the block drawn
  if (first >= last) return;
  for (int row = std::max(0, -dy); row < std::min(h, out.height - dy); ++row) {
    const Rgb8 *from = &b.rgb[size_t(sy + row) * b.width + sx];
    uint8_t *to = &out.rgb[(size_t(dy + row) * out.width + dx) * 3];
    if (!overlay) {
      memcpy(to + 3 * first, from + first, size_t(last - first) * 3);
      continue;
    }
    for (const OpaqueRun &run : b.opaque_runs[size_t(sy + row)]) {
      const int begin = std::max(first, run.begin - sx), end = std::min(last, run.end - sx);
      if (begin < end) memcpy(to + 3 * begin, from + begin, size_t(end - begin) * 3);
    }
  }
}

void DrawStatic(const ElementHeader &e, const Bitmap &b, RgbImage &out) {
  Blit(b, 0, 0, b.width, b.height, e.pos_x - e.origin_x, e.pos_y - e.origin_y, e.render_flags & RenderFlagOverlay, out);
}

bool DrawMoving(const MovingImageElement &m, const Bitmap &b, const ElementDrive &d, RgbImage &out,
                std::string *error) {
  const double range_x = m.x_max - m.x_min, range_y = m.y_max - m.y_min;
  if (!(range_x < b.width) || !(range_y < b.height)) {
    *error =
        "moving image with bitmap " + std::to_string(m.header.bitmap_id) + " has axis ranges larger than its bitmap";
    return false;
  }
  const int window_w = b.width - int(std::lround(range_x)), window_h = b.height - int(std::lround(range_y));
  const int shift_x = MovingShift(d.x, m.x_min, m.x_max), shift_y = MovingShift(d.y, m.y_min, m.y_max);
  Blit(b, shift_x, shift_y, window_w, window_h, m.header.pos_x - m.header.origin_x, m.header.pos_y - m.header.origin_y,
       m.header.render_flags & RenderFlagOverlay, out);
  return true;
}

// Nearest whole number for the sample grid, without a library call: exact
// for every coordinate a gauge can have.
int Nearest(double v) { return int(v + 32768.5) - 32768; }

// One x interval of a row: where a x + b lies within [low, high], widened by
// a pixel at each end; false when there is none.
bool Within(double a, double b, double low, double high, double *from, double *to) {
  if (std::fabs(a) < 1e-12) {
    *from = -1e9, *to = 1e9;
    return b >= low && b <= high;
  }
  double p = (low - b) / a, q = (high - b) / a;
  *from = std::min(p, q) - 1, *to = std::max(p, q) + 1;
  return true;
}

void DrawNeedle(const NeedleElement &n, const Bitmap &b, const ElementDrive &d, RgbImage &out) {
  const double turn = (NeedleAngle(n, d.needle) - UnturnedNeedleAngle) * Pi / 180.0;
  const double c = std::cos(turn), s = std::sin(turn);
  const double px = n.header.pos_x, py = n.header.pos_y, ox = n.header.origin_x, oy = n.header.origin_y;
  const bool overlay = n.header.render_flags & RenderFlagOverlay;
  // The destination pixels the turned bitmap covers: the box round its corners.
  double x_low = 1e9, x_high = -1e9, y_low = 1e9, y_high = -1e9;
  for (double cx : {-0.5, b.width - 0.5})
    for (double cy : {-0.5, b.height - 0.5}) {
      double dx = c * (cx - ox) - s * (cy - oy), dy = s * (cx - ox) + c * (cy - oy);
      x_low = std::min(x_low, px + dx), x_high = std::max(x_high, px + dx);
      y_low = std::min(y_low, py + dy), y_high = std::max(y_high, py + dy);
    }
  const int x_first = std::max(0, int(std::floor(x_low))), x_last = std::min(out.width - 1, int(std::ceil(x_high)));
  const int y_first = std::max(0, int(std::floor(y_low))), y_last = std::min(out.height - 1, int(std::ceil(y_high)));
  // Only the bitmap's pixels that can be drawn matter: those not pure black
  // where that makes them transparent. A destination pixel whose samples
  // all land outside them is left as it is, so each row is walked only
  // where its pixel centres, turned back, come within reach of that box
  // (a sample lies at most 0.375 (|c| + |s|) from its centre, and rounding
  // adds half a pixel).
  const int left = overlay ? b.opaque_left : 0, right = overlay ? b.opaque_right : b.width - 1;
  const int top = overlay ? b.opaque_top : 0, bottom = overlay ? b.opaque_bottom : b.height - 1;
  if (left > right || top > bottom) return;
  const double reach = 0.5 + 0.375 * (std::fabs(c) + std::fabs(s)) + 0.25;
  double offsets[NeedleSamples];
  for (int k = 0; k < NeedleSamples; ++k)
    offsets[k] = (k + 0.5) / NeedleSamples - 0.5;
  for (int y = y_first; y <= y_last; ++y) {
    const double ry = y - py;
    double u_from, u_to, v_from, v_to;
    if (!Within(c, s * ry + ox - c * px, left - reach, right + reach, &u_from, &u_to) ||
        !Within(-s, c * ry + oy + s * px, top - reach, bottom + reach, &v_from, &v_to))
      continue;
    const int from = std::max(x_first, int(std::floor(std::max(u_from, v_from))));
    const int to = std::min(x_last, int(std::ceil(std::min(u_to, v_to))));
    // The samples' offsets turned, as the sum below forms them.
    double s_dy[NeedleSamples], c_dy[NeedleSamples];
    for (int sy = 0; sy < NeedleSamples; ++sy) {
      const double dy = y + offsets[sy] - py;
      s_dy[sy] = s * dy, c_dy[sy] = c * dy;
    }
    const double u_row = s * ry + ox, v_row = c * ry + oy;
    for (int x = from; x <= to; ++x) {
      // No sample of a pixel whose centre is a pixel away from every drawn
      // pixel of the bitmap can land on one.
      const double rx = x - px;
      if (overlay && !b.NearOpaque(Nearest(c * rx + u_row), Nearest(-s * rx + v_row))) continue;
      int r = 0, g = 0, bl = 0, hits = 0;
      for (int sx = 0; sx < NeedleSamples; ++sx) {
        const double dx = x + offsets[sx] - px;
        const double c_dx = c * dx, minus_s_dx = -s * dx;
        for (int sy = 0; sy < NeedleSamples; ++sy) {
          // Sample point relative to the pivot, turned back into the bitmap.
          int ix = Nearest(c_dx + s_dy[sy] + ox), iy = Nearest(minus_s_dx + c_dy[sy] + oy);
          if (ix < 0 || iy < 0 || ix >= b.width || iy >= b.height) continue;
          Rgb8 colour = b.rgb[size_t(iy) * b.width + ix];
          if (overlay && colour.IsPureBlack()) continue;
          r += colour.r, g += colour.g, bl += colour.b;
          ++hits;
        }
      }
      if (!hits) continue;
      Rgb8 mean{uint8_t((r + hits / 2) / hits), uint8_t((g + hits / 2) / hits), uint8_t((bl + hits / 2) / hits)};
      // The mean mixed over the pixel with weight hits / 16, in whole
      // numbers: below + (mean - below) * hits / 16 is a multiple of 1/16
      // from 0 to 255, so adding 8/16 and truncating rounds it to nearest.
      uint8_t *p = &out.rgb[(size_t(y) * out.width + x) * 3];
      constexpr int Samples = NeedleSamples * NeedleSamples;
      for (int k = 0; k < 3; ++k) {
        const int below = p[k], over = k == 0 ? mean.r : k == 1 ? mean.g : mean.b;
        p[k] = uint8_t((Samples * below + (over - below) * hits + Samples / 2) / Samples);
      }
    }
  }
}

} // namespace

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
  double turn = std::fmod(to - from + 540.0, 360.0) - 180.0; // the shorter way, -180 .. 180
  const double t = (value - scale[i].value) / (scale[i + 1].value - scale[i].value);
  double a = std::fmod(from + t * turn + 360.0, 360.0);
  return a;
}

bool RenderGauge(const GaugeTree &tree, const std::vector<Bitmap> &given, const std::vector<ElementDrive> &drives,
                 RgbImage *out, std::string *error) {
  // Bitmaps not loaded by LoadModuleBitmap are prepared here.
  std::vector<Bitmap> prepared;
  const std::vector<Bitmap> *use = &given;
  if (std::any_of(given.begin(), given.end(), [](const Bitmap &b) { return b.rgb.size() != b.pixels.size(); })) {
    prepared = given;
    for (Bitmap &b : prepared)
      b.Prepare();
    use = &prepared;
  }
  const std::vector<Bitmap> &bitmaps = *use;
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
