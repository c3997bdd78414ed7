/*
 * Measures a mark on the dial from its pixels alone. MeasureMark turns an angle and radius into a
 * start pixel, InkShapeAt floods outward from it to collect the connected ink, and the brightness
 * of those pixels then gives a weighted centroid, whose direction from the dial's centre AngleOf
 * turns into the mark's angle. Inner and outer radius are taken along that measured angle, not the
 * requested one.
 */
#include "dial_measure.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double Pi = 3.14159265358979323846;
}

double AngleOf(double x, double y) {
  // Picture y grows downward, hence the minus; x goes first so that zero is up and angles grow
  // clockwise. A point 100 left of centre gives -90, returned as 270.
  double a = std::atan2(x - DialCentreX, -(y - DialCentreY)) * 180.0 / Pi;
  return a < 0 ? a + 360.0 : a;
}

double AngleBetween(double a, double b) {
  double d = std::fmod(std::fabs(a - b), 360.0);
  // 350 and 10 differ by 340, so the short way round is 20.
  return d > 180.0 ? 360.0 - d : d;
}

std::vector<int> InkShapeAt(const BitmapResource &dial, int x, int y) {
  const int w = dial.width, h = dial.height;
  std::vector<int> shape;
  if (dial.at(x, y) <= DialFace) return shape;
  std::vector<char> seen(size_t(w) * h, 0);
  std::vector<int> stack{y * w + x};
  seen[y * w + x] = 1;
  while (!stack.empty()) {
    int p = stack.back();
    stack.pop_back();
    shape.push_back(p);
    int px = p % w, py = p / w;
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        int nx = px + dx, ny = py + dy;
        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[ny * w + nx]) continue;
        if (dial.at(nx, ny) <= DialFace) continue;
        // Marked when pushed, not when popped, so a pixel with several ink neighbours enters the
        // shape once.
        seen[ny * w + nx] = 1;
        stack.push_back(ny * w + nx);
      }
  }
  return shape;
}

MeasuredMark MeasureMark(const BitmapResource &dial, double angle, double radius) {
  double a = angle * Pi / 180.0;
  int sx = int(std::lround(DialCentreX + radius * std::sin(a)));
  int sy = int(std::lround(DialCentreY - radius * std::cos(a)));
  MeasuredMark m{};
  m.pixels = InkShapeAt(dial, sx, sy);
  if (m.pixels.empty()) return m;
  const int w = dial.width;
  int peak = 0;
  for (int p : m.pixels)
    peak = std::max<int>(peak, dial.at(p % w, p / w));
  // Coverage of each pixel: its brightness over the face, against the mark's peak.
  double sum = 0, sum_x = 0, sum_y = 0;
  for (int p : m.pixels) {
    // Shape pixels are all brighter than the face, so peak - DialFace is above zero and c lies in
    // (0, 1].
    double c = double(dial.at(p % w, p / w) - DialFace) / (peak - DialFace);
    sum += c;
    sum_x += c * (p % w - DialCentreX);
    sum_y += c * (p / w - DialCentreY);
  }
  m.angle = AngleOf(DialCentreX + sum_x / sum, DialCentreY + sum_y / sum);
  double ma = m.angle * Pi / 180.0, ux = std::sin(ma), uy = -std::cos(ma);
  m.inner_radius = 1e9;
  m.outer_radius = 0;
  for (int p : m.pixels) {
    double c = double(dial.at(p % w, p / w) - DialFace) / (peak - DialFace);
    if (c < 0.5) continue;
    double r = (p % w - DialCentreX) * ux + (p / w - DialCentreY) * uy;
    m.inner_radius = std::min(m.inner_radius, r);
    m.outer_radius = std::max(m.outer_radius, r);
  }
  // A pixel centre stands half a pixel inside each end of a covered span.
  double length = m.outer_radius - m.inner_radius + 1.0;
  // With radii 100 and 119 the length is 20; a coverage sum of 60 then gives width 3.
  m.width = sum / length;
  return m;
}
