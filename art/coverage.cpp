/*
 * Turns discs, rings and convex polygons into per-pixel coverage. FillShape does the sampling,
 * given a test that says whether a point is inside; FillRing calls it only for pixels an edge may
 * cross, FillConvexPolygon for the whole bounding box. Shapes drawn into one map keep the larger
 * coverage, so overlaps merge instead of adding up.
 */
#include "coverage.h"

#include <algorithm>
#include <cmath>

// Pixels are paired by flat index, so both maps need the same width and height.
void Coverage::Max(const Coverage &other) {
  for (size_t i = 0; i < value.size(); ++i)
    value[i] = std::max(value[i], other.value[i]);
}

void FillShape(Coverage &map, int x0, int y0, int x1, int y1, const std::function<bool(double, double)> &inside) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, map.width - 1);
  y1 = std::min(y1, map.height - 1);
  constexpr double step = 1.0 / CoverageSamples;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) {
      int hits = 0;
      for (int sy = 0; sy < CoverageSamples; ++sy)
        for (int sx = 0; sx < CoverageSamples; ++sx)
          hits += inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step);
      // 64 hits of 256 give 0.25; all 256 give exactly 1, which DrawDial's test for full coverage
      // relies on.
      float c = float(hits) / float(CoverageSamples * CoverageSamples);
      map.at(x, y) = std::max(map.at(x, y), c);
    }
}

// An inner radius of -1 cuts no hole, and being below minus half a pixel diagonal it lets pixels
// at the centre take the unsampled path too.
void FillDisc(Coverage &map, double cx, double cy, double r) { FillRing(map, cx, cy, -1.0, r); }

void FillRing(Coverage &map, double cx, double cy, double r_in, double r_out) {
  // Pixels wholly inside or outside need no sampling.
  const double half_diagonal = std::sqrt(0.5);
  for (int y = std::max(0, int(std::floor(cy - r_out))); y <= std::min(map.height - 1, int(std::ceil(cy + r_out))); ++y)
    for (int x = std::max(0, int(std::floor(cx - r_out))); x <= std::min(map.width - 1, int(std::ceil(cx + r_out)));
         ++x) {
      double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      if (d + half_diagonal < r_out && d - half_diagonal >= r_in) {
        map.at(x, y) = 1.0f;
      } else if (d - half_diagonal < r_out && d + half_diagonal >= r_in) {
        FillShape(map, x, y, x, y, [&](double px, double py) {
          double e = std::hypot(px - cx, py - cy);
          return e < r_out && e >= r_in;
        });
      }
    }
}

void FillConvexPolygon(Coverage &map, const std::vector<Point> &points) {
  // The first point is read at once, so the list must not be empty.
  double min_x = points[0].x, max_x = min_x, min_y = points[0].y, max_y = min_y;
  double area = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    const Point &a = points[i], &b = points[(i + 1) % points.size()];
    min_x = std::min(min_x, a.x);
    max_x = std::max(max_x, a.x);
    min_y = std::min(min_y, a.y);
    max_y = std::max(max_y, a.y);
    area += a.x * b.y - b.x * a.y;
  }
  // The sum is twice the signed area; its sign tells the winding and makes the inner side of each
  // edge positive for either order.
  const double sign = area < 0 ? -1.0 : 1.0;
  auto inside = [&](double px, double py) {
    for (size_t i = 0; i < points.size(); ++i) {
      const Point &a = points[i], &b = points[(i + 1) % points.size()];
      if (sign * ((b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x)) < 0) return false;
    }
    return true;
  };
  FillShape(map, int(std::floor(min_x)), int(std::floor(min_y)), int(std::ceil(max_x)), int(std::ceil(max_y)), inside);
}
