// Draws a gauge as the host stand-in draws it: the root element, then each
// element of its next_list depth first, each over the one it hangs from,
// its origin placed on (pos_x, pos_y).
//
// - A moving image shows a window of its bitmap as large as the bitmap less
//   the axis ranges; each drive value is held within its axis range (not a
//   number goes to the low end) and shifts the shown part by that many
//   pixels, rounded to the nearest.
// - A needle turns about its origin to the angle its drive value takes on
//   the scale table: linear between the two neighbouring ScalePoints,
//   turning the shorter way between them; values outside the table take the
//   angle of its end points. The turned image is resampled from a grid of
//   samples a pixel, so its edges are smooth and it has no holes.
// - Pure black pixels of an element with RenderFlagOverlay are not drawn.
#pragma once

#include <string>
#include <vector>

#include "bitmap.h"
#include "element_drive.h"
#include "image.h"
#include "record_tree.h"

// Angle, in degrees clockwise from 12 o'clock about the needle's position,
// to which `value` turns the needle.
double NeedleAngle(const NeedleElement &needle, double value);

// A moving image's drive value held within its axis range (not a number
// goes to the low end).
double MovingHeld(double value, double low, double high);
// Rows and columns a moving image's drive values shift its bitmap by: the
// held value less the low end, rounded to the nearest.
int MovingShift(double value, double low, double high);

// `bitmaps` and `drives` are indexed like tree.elements. Fails with a
// one-line reason when an element cannot be drawn as its records ask.
bool RenderGauge(const GaugeTree &tree, const std::vector<Bitmap> &bitmaps, const std::vector<ElementDrive> &drives,
                 RgbImage *out, std::string *error);
