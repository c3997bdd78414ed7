// The angle-of-attack gauge's two bitmaps, the dial (100) and the needle
// (110), both on the grey-ramp palette (index = grey level).
#pragma once

#include "indexed_image.h"
#include "text.h"

namespace aoa_art {

// Geometry is in pixel coordinates: pixel (i, j) is the point (i, j).
// Angles are degrees clockwise from 12 o'clock about the dial's centre.

// Dial: 278 x 278, a face disc centred on pixel (139, 139).
constexpr int DialSize = 278;
constexpr double DialCentre = 139.0;
constexpr double FaceRadius = 139.0;
constexpr uint8_t FaceGrey = 18;
constexpr uint8_t DialDarkestEdge = 1; // the face's soft edge never reaches black

// Marks: one per dial unit 0..45, each 7.5 degrees, reading 0 at 260 degrees
// and rising counterclockwise.
constexpr int MarkCount = 46;
constexpr double MarkZeroAngle = 260.0;
constexpr double MarkDegreesPerUnit = 7.5;
constexpr double MarkOuterRadius = 137.5;
constexpr double MajorMarkInnerRadius = 118.5;  // readings 0, 10, 20, 30, 40
constexpr double MediumMarkInnerRadius = 121.5; // readings 5, 15, 25, 35, 45
constexpr double MinorMarkInnerRadius = 125.5;
constexpr double MajorMarkWidth = 5.0;
constexpr double MediumMarkWidth = 5.0;
constexpr double MinorMarkWidth = 3.0;

double MarkAngle(int reading);
double MarkInnerRadius(int reading);
double MarkWidth(int reading);

// Numerals and caption: exact ink boxes.
constexpr double FortyTracking = -0.06;
struct DialText {
  const char *text;
  PixelBox box;
  double tracking = 0.0; // share of the em added between glyphs
};
constexpr DialText Numerals[] = {
    {.text = "0", .box = {.left = 31, .top = 143, .right = 48, .bottom = 169}},
    {.text = "10", .box = {.left = 112, .top = 221, .right = 148, .bottom = 248}},
    {.text = "20", .box = {.left = 205, .top = 158, .right = 243, .bottom = 185}},
    {.text = "30", .box = {.left = 171, .top = 44, .right = 208, .bottom = 70}},
    // Set tighter, which moves the 4's diagonal away from the 40 mark's inner end.
    {.text = "40", .box = {.left = 60, .top = 45, .right = 97, .bottom = 71}, .tracking = FortyTracking},
};
constexpr DialText Caption[] = {
    {.text = "ANGLE OF", .box = {.left = 88, .top = 75, .right = 194, .bottom = 90}},
    {.text = "ATTACK", .box = {.left = 99, .top = 94, .right = 184, .bottom = 109}},
};

// Shading of marks, numerals and caption: even along the down-right
// diagonal, from the darkest level at the upper-left end of the ink to the
// brightest at the lower-right end.
constexpr int InkDarkestGrey = 137;
constexpr int InkBrightestGrey = 241;

// Needle: 154 x 53, pointing along +x from its hub.
constexpr int NeedleWidth = 154;
constexpr int NeedleHeight = 53;
constexpr double HubCentre = 26.0; // pivot (26, 26)
constexpr double HubRadius = 26.5; // columns and rows 0 to 52
constexpr uint8_t HubGrey = 69;
constexpr double RingInnerRadius = 21.0; // the lighter ring, about 22 from the centre
constexpr double RingOuterRadius = 23.0;
constexpr uint8_t RingGrey = 96;
constexpr uint8_t NeedleDarkestEdge = 7;

constexpr int ShaftFirstColumn = 51;
constexpr int PointFirstColumn = 128;
constexpr int ShaftTopRow = 18;
struct ShaftRow {
  int row;
  uint8_t grey;
};
constexpr ShaftRow ShaftRows[] = {
    {.row = 18, .grey = 36},  // dark outline
    {.row = 19, .grey = 161}, // light edge
    {.row = 20, .grey = 170}, {.row = 21, .grey = 170}, {.row = 22, .grey = 170}, {.row = 23, .grey = 170},
    {.row = 24, .grey = 170}, {.row = 25, .grey = 170}, {.row = 26, .grey = 170}, {.row = 27, .grey = 170},
    {.row = 28, .grey = 170}, {.row = 29, .grey = 170}, {.row = 30, .grey = 170}, {.row = 31, .grey = 170},
    {.row = 32, .grey = 170}, // body
    {.row = 33, .grey = 140}, // lower edge
    {.row = 34, .grey = 15},  // dark outline
};
constexpr uint8_t PointGrey = 170;
constexpr int TipColumn = 153; // the one pixel of the last column: (153, 26)
constexpr int TipRow = 26;

IndexedImage DrawDial(const TextRasteriser &font);
IndexedImage DrawNeedle();

} // namespace aoa_art
