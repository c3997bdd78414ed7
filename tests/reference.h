// What the two gauges' callbacks must return, written out in the tests in
// the stated operation order, independently of the modules' sources.
#pragma once

namespace reference {

// The radar altimeter's scale: for heights strictly above `threshold`,
// travel = base + slope * (height - threshold).
struct ScaleRow {
  double threshold, base, slope;
};
inline constexpr ScaleRow RadarScale[] = {{200, 80, 0.17},    {300, 97, 0.13},    {400, 110, 0.1},    {600, 130, 0.09},
                                          {700, 139, 0.08},   {800, 147, 0.07},   {900, 154, 0.06},   {1000, 160, 0.05},
                                          {1200, 170, 0.045}, {1400, 179, 0.04},  {1600, 187, 0.035}, {1800, 194, 0.03},
                                          {2000, 200, 0.017}, {3000, 217, 0.013}, {4000, 230, 0.01}};

// Height above ground in feet from altitude (metres) and ground (1/256 m):
// scale, subtract, convert.
inline double RadarHeight(double altitude_m, double ground_256ths) {
  double ground_m = ground_256ths * 0.00390625;
  return (altitude_m - ground_m) * 3.2808;
}

// Bar travel in pixels for a height in feet.
inline double RadarTravel(double h) {
  double travel = 0.4 * h;
  for (const ScaleRow &r : RadarScale)
    if (h > r.threshold) travel = r.base + r.slope * (h - r.threshold);
  if (h > 5000) travel = 240;
  return travel;
}

// The needle's drive: clamped to 8000..26400 (not a number to 8000), and
// 0.0 while the gate is below 50.
inline double AoaDrive(double drive, double gate) {
  if (drive > 26400)
    drive = 26400;
  else if (!(drive >= 8000))
    drive = 8000;
  return gate >= 50 ? drive : 0.0;
}

} // namespace reference
