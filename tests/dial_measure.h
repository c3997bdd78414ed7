// Measures the angle-of-attack dial as a picture: marks found as connected
// shapes of ink, their angle, inner radius and width taken from the pixels.
#pragma once

#include <vector>

#include "resources.h"

struct MeasuredMark {
  double angle;            // degrees clockwise from 12 o'clock, coverage-weighted centroid
  double inner_radius;     // nearest pixel centre of at least half coverage, along the mark
  double outer_radius;     // farthest such pixel centre
  double width;            // covered area over length
  std::vector<int> pixels; // y * width + x of every pixel of the shape
};

constexpr double DialCentreX = 139.0, DialCentreY = 139.0;
constexpr int DialFace = 18;

double AngleOf(double x, double y);      // about the dial's centre
double AngleBetween(double a, double b); // smallest difference, degrees
// The ink shape (8-connected pixels brighter than the face) through the
// pixel nearest (x, y); empty when that pixel is not ink.
std::vector<int> InkShapeAt(const BitmapResource &dial, int x, int y);
// The mark whose shape passes through the point at `radius` along `angle`.
MeasuredMark MeasureMark(const BitmapResource &dial, double angle, double radius);
