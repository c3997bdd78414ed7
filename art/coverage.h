// Anti-aliased shapes as coverage maps: each pixel holds the share of its
// area a shape covers, 0 to 1, found by sampling a fixed grid inside the
// pixel (so the result is the same on every machine).
#pragma once

#include <functional>
#include <vector>

struct Point {
  double x, y;
};

struct Coverage {
  int width = 0;
  int height = 0;
  std::vector<float> value; // row 0 at the top

  Coverage(int w, int h) : width(w), height(h), value(size_t(w) * h, 0.0f) {}
  float &at(int x, int y) { return value[size_t(y) * width + x]; }
  float at(int x, int y) const { return value[size_t(y) * width + x]; }
  // Merges another map in, keeping the larger coverage of each pixel.
  void Max(const Coverage &other);
};

// Samples along each axis inside a pixel; 16 x 16 gives 256 levels.
constexpr int CoverageSamples = 16;

// Coverage of the set `inside` within the pixel box [x0, x1] x [y0, y1]
// (inclusive pixel indices, clipped to the map). Coordinates are pixel
// units with pixel (i, j) spanning [i, i+1) x [j, j+1).
void FillShape(Coverage &map, int x0, int y0, int x1, int y1, const std::function<bool(double, double)> &inside);

// A disc of radius r about (cx, cy), and the ring r_in <= d < r_out.
void FillDisc(Coverage &map, double cx, double cy, double r);
void FillRing(Coverage &map, double cx, double cy, double r_in, double r_out);

// A convex polygon, points in either winding order.
void FillConvexPolygon(Coverage &map, const std::vector<Point> &points);
