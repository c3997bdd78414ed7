/*
 * Draws the dial and the needle of the angle-of-attack gauge as grey-ramp images, where a pixel's
 * index is its grey level. Shapes are first gathered as coverage maps, then a final pass turns
 * coverage into grey, which gives the soft edges. The dial keeps marks and lettering in separate
 * maps until their clearance is checked, then merges them so that one diagonal shading runs across
 * both.
 */
#include "aoa_art.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace aoa_art {

namespace {
constexpr double Pi = 3.14159265358979323846;
// Coverage maps count pixel i as [i, i+1): a pixel's centre lies half a pixel in.
constexpr double PixelCentre = 0.5;

bool IsMajor(int reading) { return reading % 10 == 0; }
bool IsMedium(int reading) { return reading % 5 == 0 && !IsMajor(reading); }

// Coverage 0 gives `below` and 1 gives `above`; with greys from 0 to 255 and coverage from 0 to 1
// the rounded result fits the byte.
uint8_t Blend(double below, double above, float coverage) {
  return uint8_t(std::lround(below + (above - below) * coverage));
}
} // namespace

// fmod keeps the sign of its first operand, so a negative angle is moved up a full turn: reading
// 40 gives 260 - 300 = -40, which becomes 320.
double MarkAngle(int reading) {
  double a = std::fmod(MarkZeroAngle - MarkDegreesPerUnit * reading, 360.0);
  return a < 0 ? a + 360.0 : a;
}
double MarkInnerRadius(int reading) {
  return IsMajor(reading) ? MajorMarkInnerRadius : IsMedium(reading) ? MediumMarkInnerRadius : MinorMarkInnerRadius;
}
double MarkWidth(int reading) {
  return IsMajor(reading) ? MajorMarkWidth : IsMedium(reading) ? MediumMarkWidth : MinorMarkWidth;
}

IndexedImage DrawDial(const TextRasteriser &font) {
  IndexedImage dial(DialSize, DialSize, 0);
  dial.palette = GreyRampPalette();
  const double c = DialCentre + PixelCentre;

  Coverage face(DialSize, DialSize);
  FillDisc(face, c, c, FaceRadius);

  Coverage marks(DialSize, DialSize);
  for (int d = 0; d < MarkCount; ++d) {
    double a = MarkAngle(d) * Pi / 180.0;
    // With y running down, angle 0 makes `along` point up at (0, -1); `across` is that direction
    // turned a quarter clockwise, so s runs over the mark's width.
    Point along{std::sin(a), -std::cos(a)}, across{std::cos(a), std::sin(a)};
    double r0 = MarkInnerRadius(d), r1 = MarkOuterRadius, h = MarkWidth(d) / 2;
    auto at = [&](double r, double s) { return Point{c + along.x * r + across.x * s, c + along.y * r + across.y * s}; };
    FillConvexPolygon(marks, {at(r0, -h), at(r1, -h), at(r1, h), at(r0, h)});
  }

  Coverage text(DialSize, DialSize);
  for (const DialText &t : Numerals)
    text.Max(font.Render(t.text, t.box, TextFit::Exact, DialSize, DialSize, t.tracking));
  for (const DialText &t : Caption)
    text.Max(font.Render(t.text, t.box, TextFit::Exact, DialSize, DialSize, t.tracking));

  // The numerals stand inside their marks but must not touch them.
  for (int y = 1; y + 1 < DialSize; ++y)
    for (int x = 1; x + 1 < DialSize; ++x)
      if (text.at(x, y) > 0)
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx)
            if (marks.at(x + dx, y + dy) > 0)
              throw std::runtime_error("a numeral touches a mark at (" + std::to_string(x) + ", " + std::to_string(y) +
                                       ")");

  Coverage ink = marks;
  ink.Max(text);
  // Diagonal extent of the ink: darkest at its upper-left end, brightest
  // where the last fully covered pixel lies at the lower right.
  int s_first = 2 * DialSize, s_last = 0;
  for (int y = 0; y < DialSize; ++y)
    for (int x = 0; x < DialSize; ++x) {
      if (ink.at(x, y) > 0) s_first = std::min(s_first, x + y);
      // Only fully covered pixels set the bright end; fainter edge pixels further down the
      // diagonal are held at t = 1 by the clamp below.
      if (ink.at(x, y) >= 1) s_last = std::max(s_last, x + y);
    }
  auto shade = [&](int x, int y) {
    double t = std::clamp(double(x + y - s_first) / double(s_last - s_first), 0.0, 1.0);
    return InkDarkestGrey + (InkBrightestGrey - InkDarkestGrey) * t;
  };

  for (int y = 0; y < DialSize; ++y)
    for (int x = 0; x < DialSize; ++x) {
      float f = face.at(x, y);
      if (f <= 0) continue; // the surround stays black
      uint8_t grey = std::max(DialDarkestEdge, Blend(0, FaceGrey, f));
      // Ink never sinks to the face's own grey: faint coverage that would round to 18 is lifted to
      // 19.
      if (ink.at(x, y) > 0) grey = std::max<uint8_t>(FaceGrey + 1, Blend(grey, shade(x, y), ink.at(x, y)));
      dial.at(x, y) = grey;
    }
  return dial;
}

IndexedImage DrawNeedle() {
  IndexedImage needle(NeedleWidth, NeedleHeight, 0);
  needle.palette = GreyRampPalette();
  const double c = HubCentre + PixelCentre;

  Coverage hub(NeedleWidth, NeedleHeight), ring(NeedleWidth, NeedleHeight), point(NeedleWidth, NeedleHeight);
  FillDisc(hub, c, c, HubRadius);
  FillRing(ring, c, c, RingInnerRadius, RingOuterRadius);
  // The point narrows evenly from the shaft's full height at its first
  // column to the middle of the tip row at the bitmap's right edge.
  const double top = ShaftRows[0].row, bottom = ShaftRows[std::size(ShaftRows) - 1].row + 1.0;
  // With shaft rows 18 to 34 the corners are (128, 18), (154, 26.5) and (128, 35); the + 1.0 above
  // takes in the last row's full height.
  FillConvexPolygon(point,
                    {{PointFirstColumn, top}, {double(NeedleWidth), TipRow + PixelCentre}, {PointFirstColumn, bottom}});

  for (int y = 0; y < NeedleHeight; ++y)
    for (int x = 0; x < NeedleWidth; ++x) {
      if (hub.at(x, y) > 0) {
        double body = HubGrey + (RingGrey - HubGrey) * ring.at(x, y);
        needle.at(x, y) = std::max(NeedleDarkestEdge, Blend(0, body, hub.at(x, y)));
      }
      if (x >= PointFirstColumn && point.at(x, y) > 0)
        needle.at(x, y) = std::max(NeedleDarkestEdge, Blend(0, PointGrey, point.at(x, y)));
    }
  // Drawn last and without blending, the shaft overwrites the hub's rim in columns 51 and 52, so
  // the two join without a gap.
  for (const ShaftRow &row : ShaftRows)
    for (int x = ShaftFirstColumn; x < PointFirstColumn; ++x)
      needle.at(x, row.row) = row.grey;
  return needle;
}

} // namespace aoa_art
