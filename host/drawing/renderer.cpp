#include "renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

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

// memcpy for the short, unaligned runs of a row, in 16-byte moves.
void CopyBytes(uint8_t *to, const uint8_t *from, size_t n) {
  constexpr size_t Chunk = sizeof(__m128i);
  size_t k = 0;
  for (; k + Chunk <= n; k += Chunk)
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + k)));
  for (; k < n; ++k)
    to[k] = from[k];
}

// Where an element's bitmap lands: its origin on its position. Any two
// 32-bit coordinates give a 64-bit offset that cannot overflow.
int64_t Offset(int32_t pos, int32_t origin) { return int64_t(pos) - origin; }

// `v` held within [low, high] (not a number to `low`), as a whole number.
int Column(double v, int low, int high) {
  if (!(v >= low)) return low;
  return v > high ? high : int(v);
}

// Copies the w x h block of `b` at (sx, sy) to (dx, dy) of the canvas,
// clipped to it; with `overlay`, pure black pixels are left out. A block
// always lies inside its bitmap.
void Blit(const Bitmap &b, int sx, int sy, int w, int h, int64_t dx, int64_t dy, bool overlay, RgbImage &out) {
  // Columns and rows of the block that land on the canvas.
  const int first = int(std::clamp<int64_t>(-dx, 0, w)), last = int(std::clamp<int64_t>(out.width - dx, 0, w));
  const int top = int(std::clamp<int64_t>(-dy, 0, h)), bottom = int(std::clamp<int64_t>(out.height - dy, 0, h));
  if (first >= last) return;
  for (int row = top; row < bottom; ++row) {
    const Rgb8 *from = &b.rgb[size_t(sy + row) * b.width + sx];
    uint8_t *to = &out.rgb[(size_t(dy + row) * out.width + size_t(dx + first)) * 3]; // column `first`
    if (!overlay) {
      CopyBytes(to, reinterpret_cast<const uint8_t *>(from + first), size_t(last - first) * 3);
      continue;
    }
    for (const OpaqueRun &run : b.opaque_runs[size_t(sy + row)]) {
      const int begin = std::max(first, run.begin - sx), end = std::min(last, run.end - sx);
      if (begin < end)
        CopyBytes(to + 3 * (begin - first), reinterpret_cast<const uint8_t *>(from + begin), size_t(end - begin) * 3);
    }
  }
}

void DrawStatic(const ElementHeader &e, const Bitmap &b, RgbImage &out) {
  Blit(b, 0, 0, b.width, b.height, Offset(e.pos_x, e.origin_x), Offset(e.pos_y, e.origin_y),
       e.render_flags & RenderFlagOverlay, out);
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
  Blit(b, shift_x, shift_y, window_w, window_h, Offset(m.header.pos_x, m.header.origin_x),
       Offset(m.header.pos_y, m.header.origin_y), m.header.render_flags & RenderFlagOverlay, out);
  return true;
}

// Nearest whole number for the sample grid, without a library call: exact
// for every coordinate a gauge can have.
int Nearest(double v) { return int(v + 32768.5) - 32768; }

// One x interval of a row: where a x + b lies within [low, high], widened by
// a pixel at each end; false when there is none. `inverse_a` is 1 / a,
// taken once for all rows; a slope that rounds to nothing has none and
// gives the whole row.
constexpr double FlatSlope = 1e-12;
bool Within(double a, double inverse_a, double b, double low, double high, double *from, double *to) {
  if (std::fabs(a) < FlatSlope) {
    *from = -1e9, *to = 1e9;
    return b >= low && b <= high;
  }
  double p = (low - b) * inverse_a, q = (high - b) * inverse_a;
  *from = std::min(p, q) - 1, *to = std::max(p, q) + 1;
  return true;
}

// A destination sample's offset from its pixel's centre, along either axis.
constexpr double SampleOffset(int k) { return (k + 0.5) / NeedleSamples - 0.5; }

struct Turn {
  double c, s; // cosine and sine of the needle's turn
};

// One destination row's samples turned back into the bitmap, as far as the
// row alone decides them: s dy and c dy of each sample row, and the
// bitmap's origin.
struct SampleRows {
  Turn turn;
  double s_dy[NeedleSamples], c_dy[NeedleSamples];
  double ox, oy;
};
SampleRows TurnedSampleRows(Turn t, double ry, double ox, double oy) {
  SampleRows rows{.turn = t, .ox = ox, .oy = oy};
  for (int sy = 0; sy < NeedleSamples; ++sy) {
    const double dy = ry + SampleOffset(sy);
    rows.s_dy[sy] = t.s * dy, rows.c_dy[sy] = t.c * dy;
  }
  return rows;
}

// What a pixel's samples found: the sums of their colours and how many
// landed on a pixel that is drawn.
struct SampleSum {
  int r = 0, g = 0, b = 0, hits = 0;
};

// Samples a destination pixel takes, and how many of them are taken at once.
constexpr int PixelSamples = NeedleSamples * NeedleSamples, SampleColumn = NeedleSamples;
static_assert(SampleColumn == sizeof(__m128i) / sizeof(int32_t), "a column of samples fills one vector");

// Nearest of two at once, by the same steps, less its last: the two are
// NearestBias too large.
constexpr int32_t NearestBias = 32768;
__m128i BiasedNearestPair(__m128d v) {
  const __m128d half_past = _mm_set1_pd(NearestBias + 0.5);
  return _mm_cvttpd_epi32(_mm_add_pd(v, half_past));
}

// Calls `each` with the bitmap columns and rows the samples of the pixel
// `rx` right of the pivot land on, a column of samples (sx, 0..3) at a time:
// sample (sx, sy) on Nearest(c dx + s dy + ox), Nearest(-s dx + c dy + oy),
// each sum formed in the same order as one at a time; both NearestBias too
// large.
template <typename Each> void ForEachSampleColumn(const SampleRows &rows, double rx, Each each) {
  const __m128d c = _mm_set1_pd(rows.turn.c), minus_s = _mm_set1_pd(-rows.turn.s);
  const __m128d ox = _mm_set1_pd(rows.ox), oy = _mm_set1_pd(rows.oy);
  const __m128d s_dy_low = _mm_loadu_pd(&rows.s_dy[0]), s_dy_high = _mm_loadu_pd(&rows.s_dy[2]);
  const __m128d c_dy_low = _mm_loadu_pd(&rows.c_dy[0]), c_dy_high = _mm_loadu_pd(&rows.c_dy[2]);
  for (int sx = 0; sx < NeedleSamples; ++sx) {
    const __m128d dx = _mm_set1_pd(rx + SampleOffset(sx));
    const __m128d c_dx = _mm_mul_pd(c, dx), minus_s_dx = _mm_mul_pd(minus_s, dx);
    const __m128i ix = _mm_unpacklo_epi64(BiasedNearestPair(_mm_add_pd(_mm_add_pd(c_dx, s_dy_low), ox)),
                                          BiasedNearestPair(_mm_add_pd(_mm_add_pd(c_dx, s_dy_high), ox)));
    const __m128i iy = _mm_unpacklo_epi64(BiasedNearestPair(_mm_add_pd(_mm_add_pd(minus_s_dx, c_dy_low), oy)),
                                          BiasedNearestPair(_mm_add_pd(_mm_add_pd(minus_s_dx, c_dy_high), oy)));
    each(ix, iy);
  }
}

// a * b of each lane, the low 32 bits (what SSE4.1's pmulld gives).
__m128i MultiplyLow(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b), odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// Any bitmap: samples outside it are not drawn, pure black is a colour.
SampleSum AnySamples(const Bitmap &b, double rx, const SampleRows &rows) {
  SampleSum sum;
  ForEachSampleColumn(rows, rx, [&](__m128i biased_x, __m128i biased_y) {
    alignas(16) int32_t xs[SampleColumn], ys[SampleColumn];
    _mm_store_si128(reinterpret_cast<__m128i *>(xs), biased_x);
    _mm_store_si128(reinterpret_cast<__m128i *>(ys), biased_y);
    for (int k = 0; k < SampleColumn; ++k) {
      const int ix = xs[k] - NearestBias, iy = ys[k] - NearestBias;
      if (ix < 0 || iy < 0 || ix >= b.width || iy >= b.height) continue;
      const Rgb8 colour = b.rgb[size_t(iy) * b.width + ix];
      sum.r += colour.r, sum.g += colour.g, sum.b += colour.b, ++sum.hits;
    }
  });
  return sum;
}

// An overlay, for a pixel whose centre lands within a pixel of the bitmap:
// every sample lands within a pixel of the centre's, so inside the frame of
// the packed sums, which leave out pure black.
SampleSum OverlaySamples(const Bitmap &b, double rx, const SampleRows &rows) {
  const uint64_t *sums = b.OverlaySumsOrigin();
  const __m128i pitch = _mm_set1_epi32(b.sums_pitch);
  // What the biases add to y pitch + x, taken off in the same wrapping sum.
  const __m128i unbias = _mm_set1_epi32(int32_t(0u - uint32_t(NearestBias) * (uint32_t(b.sums_pitch) + 1)));
  __m128i totals[2] = {_mm_setzero_si128(), _mm_setzero_si128()}; // two chains of sums, not one
  ForEachSampleColumn(rows, rx, [&](__m128i biased_x, __m128i biased_y) {
    alignas(16) int32_t at[SampleColumn];
    _mm_store_si128(reinterpret_cast<__m128i *>(at),
                    _mm_add_epi32(_mm_add_epi32(MultiplyLow(biased_y, pitch), biased_x), unbias));
    for (int k = 0; k < SampleColumn; ++k)
      totals[k % 2] = _mm_add_epi64(totals[k % 2], _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sums + at[k])));
  });
  alignas(16) uint64_t packed[2];
  _mm_store_si128(reinterpret_cast<__m128i *>(packed), _mm_add_epi64(totals[0], totals[1]));
  constexpr uint64_t Field = 0xFFFF;
  return {int(packed[0] & Field), int(packed[0] >> Bitmap::SumsShiftGreen & Field),
          int(packed[0] >> Bitmap::SumsShiftBlue & Field), int(packed[0] >> Bitmap::SumsShiftHits & Field)};
}

// n / hits, for n below MostDividend and hits from 1 to PixelSamples, as a
// multiply and a shift, which take less time than a division: n ceil(2^19 /
// hits) / 2^19 exceeds n / hits by less than n / 2^19, under 1 / hits, so
// never reaches the next whole number and its floor is exact.
constexpr int QuotientShift = 19;
constexpr uint32_t MostDividend = 1u << 12;
static_assert(255 * PixelSamples + PixelSamples / 2 < MostDividend, "a sum of sixteen channels and its rounding");
static_assert(MostDividend * PixelSamples <= 1u << QuotientShift, "the excess stays under 1 / hits");
static_assert(uint64_t(MostDividend) << QuotientShift <= uint64_t(UINT32_MAX) + 1, "the product fits 32 bits");
struct Reciprocals {
  uint32_t of[PixelSamples + 1] = {};
  constexpr Reciprocals() {
    for (uint32_t hits = 1; hits <= PixelSamples; ++hits)
      of[hits] = ((1u << QuotientShift) + hits - 1) / hits;
  }
};
constexpr Reciprocals SampleReciprocals;
int DivideByHits(int n, int hits) { return int(uint32_t(n) * SampleReciprocals.of[hits] >> QuotientShift); }

// The samples' mean mixed over the pixel with weight hits / 16, in whole
// numbers: below + (mean - below) * hits / 16 is a multiple of 1/16 from 0
// to 255, so adding 8/16 and truncating rounds it to nearest.
void MixOver(const SampleSum &sum, uint8_t *p) {
  const int hits = sum.hits;
  const int mean[3] = {DivideByHits(sum.r + hits / 2, hits), DivideByHits(sum.g + hits / 2, hits),
                       DivideByHits(sum.b + hits / 2, hits)};
  for (int k = 0; k < 3; ++k)
    p[k] = uint8_t((PixelSamples * p[k] + (mean[k] - p[k]) * hits + PixelSamples / 2) / PixelSamples);
}

// A needle turned about its pivot: destination (x, y) samples bitmap point
// (c rx + s ry + ox, -s rx + c ry + oy), with rx = x - px and ry = y - py.
struct TurnedNeedle {
  const Bitmap &b;
  bool overlay;
  double c, s, px, py, ox, oy;
  // How far a sample lands from its pixel's centre in the bitmap, at most,
  // with room for rounding.
  double spread;
  double inverse_c, minus_inverse_s; // 1 / c and -1 / s, for Within
};

// The bitmap pixels a destination pixel's samples can land on: those
// within a pixel of the one its centre (u, v) lands on, and of those, the
// ones within `spread` of the centre, which are one block of four at most
// unless they straddle three columns or rows.
struct Footprint {
  Bitmap::Near near;
  int x, y; // a pixel of it
};
Footprint FootprintOf(const Bitmap &b, double u, double v, double spread) {
  const int x = Nearest(u), y = Nearest(v);
  const Bitmap::Near around = b.NearOf(x, y);
  if (around != Bitmap::NearSome) return {around, x, y};
  const int x0 = Nearest(u - spread), x1 = Nearest(u + spread), y0 = Nearest(v - spread), y1 = Nearest(v + spread);
  if (x1 - x0 <= 1 && y1 - y0 <= 1) return {b.BlockOf(x0, y0), x1, y1};
  return {around, x, y};
}

// Columns from..to, within first..last, of destination row `ry` (relative
// to the pivot) whose centres, turned back, come within `reach` of `box`;
// false when none.
bool SpanOfBox(const TurnedNeedle &t, double ry, const OpaqueBox &box, double reach, int first, int last, int *from,
               int *to) {
  double u_from, u_to, v_from, v_to;
  if (!Within(t.c, t.inverse_c, t.s * ry + t.ox - t.c * t.px, box.left - reach, box.right + reach, &u_from, &u_to) ||
      !Within(-t.s, t.minus_inverse_s, t.c * ry + t.oy + t.s * t.px, box.top - reach, box.bottom + reach, &v_from,
              &v_to))
    return false;
  // Clamped before they become whole numbers: a needle's records may place
  // it anywhere. With `first` at 0 or more, truncating is the floor, and the
  // end goes a column past its ceiling at most, which no sample reaches.
  *from = Column(std::max(u_from, v_from), first, last + 1);
  *to = Column(std::min(u_to, v_to) + 1, first - 1, last);
  return *from <= *to;
}

// Draws columns from..to of destination row y: first the pixels that take
// one colour, noting in `sampled` those that take their samples' mix; then
// those, in a loop of their own, where the processor works on several side
// by side rather than guess at each pixel which way it goes.
void DrawNeedleSpan(const TurnedNeedle &t, int y, int from, int to, std::vector<int> &sampled, RgbImage &out) {
  const double ry = y - t.py;
  const double u_row = t.s * ry + t.ox, v_row = t.c * ry + t.oy;
  uint8_t *const row = &out.rgb[size_t(y) * out.width * 3];
  sampled.resize(size_t(to - from + 1));
  size_t count = 0;
  for (int x = from; x <= to; ++x) {
    const double rx = x - t.px;
    const Footprint f = FootprintOf(t.b, t.c * rx + u_row, -t.s * rx + v_row, t.spread);
    if (t.overlay && f.near == Bitmap::NearNone) continue;
    if (f.near != Bitmap::NearUniform) {
      sampled[count++] = x;
      continue;
    }
    // All sixteen samples land on the one colour of the pixels round them:
    // their mix gives that colour exactly.
    const Rgb8 colour = t.b.rgb[size_t(f.y) * t.b.width + f.x];
    uint8_t *p = row + size_t(x) * 3;
    p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
  }
  const SampleRows sample_rows = TurnedSampleRows({t.c, t.s}, ry, t.ox, t.oy);
  for (size_t i = 0; i < count; ++i) {
    const int x = sampled[i];
    const double rx = x - t.px;
    const SampleSum sum = t.overlay ? OverlaySamples(t.b, rx, sample_rows) : AnySamples(t.b, rx, sample_rows);
    if (sum.hits) MixOver(sum, row + size_t(x) * 3);
  }
}

void DrawNeedle(const NeedleElement &n, const Bitmap &b, const ElementDrive &d, RgbImage &out) {
  const double turn = (NeedleAngle(n, d.needle) - UnturnedNeedleAngle) * Pi / 180.0;
  const double c = std::cos(turn), s = std::sin(turn);
  const TurnedNeedle t{.b = b,
                       .overlay = bool(n.header.render_flags & RenderFlagOverlay),
                       .c = c,
                       .s = s,
                       .px = double(n.header.pos_x),
                       .py = double(n.header.pos_y),
                       .ox = double(n.header.origin_x),
                       .oy = double(n.header.origin_y),
                       .spread = 0.375 * (std::fabs(c) + std::fabs(s)) + 1e-9,
                       .inverse_c = std::fabs(c) < FlatSlope ? 0.0 : 1.0 / c,
                       .minus_inverse_s = std::fabs(s) < FlatSlope ? 0.0 : -1.0 / s};
  // The destination pixels the turned bitmap covers: the box round its corners.
  double x_low = 1e9, x_high = -1e9, y_low = 1e9, y_high = -1e9;
  for (double cx : {-0.5, b.width - 0.5})
    for (double cy : {-0.5, b.height - 0.5}) {
      double dx = c * (cx - t.ox) - s * (cy - t.oy), dy = s * (cx - t.ox) + c * (cy - t.oy);
      x_low = std::min(x_low, t.px + dx), x_high = std::max(x_high, t.px + dx);
      y_low = std::min(y_low, t.py + dy), y_high = std::max(y_high, t.py + dy);
    }
  // (A box off the canvas gives first > last.)
  const int x_first = Column(std::floor(x_low), 0, out.width), x_last = Column(std::ceil(x_high), -1, out.width - 1);
  const int y_first = Column(std::floor(y_low), 0, out.height), y_last = Column(std::ceil(y_high), -1, out.height - 1);
  // Only the bitmap's pixels that can be drawn matter: those not pure black
  // where that makes them transparent, in boxes of a few rows each. A
  // destination pixel whose samples all land outside them is left as it is,
  // so each row is walked only where its pixel centres, turned back, come
  // within reach of a box (a sample lies at most 0.375 (|c| + |s|) from its
  // centre, and rounding adds half a pixel).
  const std::vector<OpaqueBox> whole = {{0, 0, b.width - 1, b.height - 1}};
  const std::vector<OpaqueBox> &boxes = t.overlay ? b.opaque_bands : whole;
  const double reach = 0.5 + 0.375 * (std::fabs(c) + std::fabs(s)) + 0.25;
  std::vector<std::pair<int, int>> spans;
  std::vector<int> sampled; // DrawNeedleSpan's, kept from row to row
  for (int y = y_first; y <= y_last; ++y) {
    spans.clear();
    for (const OpaqueBox &box : boxes) {
      int from, to;
      if (SpanOfBox(t, y - t.py, box, reach, x_first, x_last, &from, &to)) spans.push_back({from, to});
    }
    // Each pixel once: spans that meet are walked as one.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 0; i < spans.size();) {
      auto [from, to] = spans[i];
      for (++i; i < spans.size() && spans[i].first <= to + 1; ++i)
        to = std::max(to, spans[i].second);
      DrawNeedleSpan(t, y, from, to, sampled, out);
    }
  }
}
} // namespace

double MovingHeld(double value, double low, double high) {
  if (std::isnan(value) || value < low) return low;
  return value > high ? high : value;
}

int MovingShift(double value, double low, double high) { return int(std::lround(MovingHeld(value, low, high) - low)); }

double NeedleAngle(const NeedleElement &needle, double value) {
  const ScalePoint *scale = needle.scale;
  const uint32_t count = needle.scale_count;
  auto angle_of = [&](uint32_t i) {
    return AngleOfPoint(double(scale[i].x) - needle.header.pos_x, double(scale[i].y) - needle.header.pos_y);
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
  // The size of the background, in the memory `out` already holds when it
  // is large enough; black, unless the root is drawn over all of it.
  out->width = background.width, out->height = background.height;
  const size_t bytes = size_t(background.width) * size_t(background.height) * 3;
  const ElementHeader &root = *tree.elements[0].record;
  if (root.kind == ElementKindStaticImage && !(root.render_flags & RenderFlagOverlay) && root.pos_x == root.origin_x &&
      root.pos_y == root.origin_y)
    out->rgb.resize(bytes);
  else
    out->rgb.assign(bytes, 0);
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
