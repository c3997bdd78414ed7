// The radar altimeter's three bitmaps: the tape (100), the bar strip (110)
// and the window-sized flat bitmap (113).
#pragma once

#include "indexed_image.h"
#include "text.h"

namespace radar_art {

// Tape: 80 x 280.
constexpr int TapeWidth = 80;
constexpr int TapeHeight = 280;

// Tape palette: a 33-step grey ramp from the face colour to white, and black.
constexpr uint8_t FaceIndex = 0;   // (8, 8, 8)
constexpr uint8_t WhiteIndex = 32; // (255, 255, 255)
constexpr uint8_t BlackIndex = 34; // (0, 0, 0), the frame
constexpr int RampFirstGrey = 8;
constexpr int RampLastGrey = 255;

// Frame: black rows and columns around the face.
constexpr int FrameTopLastRow = 7;
constexpr int FrameBottomFirstRow = 273;
constexpr int FrameLeftLastColumn = 0;
constexpr int FrameRightFirstColumn = 77;

// Ticks: columns, and the grey of each row about the middle row (ramp indices).
constexpr int MajorTickFirstColumn = 37;
constexpr int MinorTickFirstColumn = 42;
constexpr int TickLastColumn = 55;
constexpr uint8_t MajorTickProfile[] = {8, 24, WhiteIndex, WhiteIndex, WhiteIndex, 24, 8}; // rows m-3 .. m+3
constexpr uint8_t MinorTickProfile[] = {14, WhiteIndex, 14};                               // rows m-1 .. m+1
constexpr int LaneFirstColumn = 56; // columns 56 to 76 carry no mark: the bar's lane
constexpr int LaneLastColumn = 76;

struct Label {
  const char *text;
  int top_row, bottom_row;
  int major_tick_row; // middle row of its major tick
};
constexpr Label Labels[] = {
    {.text = "50", .top_row = 9, .bottom_row = 30, .major_tick_row = 20},
    {.text = "20", .top_row = 50, .bottom_row = 71, .major_tick_row = 60},
    {.text = "10", .top_row = 90, .bottom_row = 111, .major_tick_row = 100},
    {.text = "5", .top_row = 130, .bottom_row = 151, .major_tick_row = 140},
    {.text = "2", .top_row = 169, .bottom_row = 189, .major_tick_row = 180},
    {.text = "1", .top_row = 210, .bottom_row = 230, .major_tick_row = 220},
    {.text = "0", .top_row = 250, .bottom_row = 271, .major_tick_row = 260},
};
// Digit columns: tens and units of a two-digit label, and a lone digit.
constexpr int TensFirstColumn = 3, TensLastColumn = 17;
constexpr int UnitsFirstColumn = 19, UnitsLastColumn = 33;
constexpr int SingleFirstColumn = 18, SingleLastColumn = 33;

constexpr int MinorTickRows[] = {30,  43,  66,  73,  81,  90,  106, 113, 121, 130,
                                 150, 163, 188, 196, 204, 212, 228, 236, 244, 252};

// Bar strip: 12 x 483; the top rows match the face, the rest is the bar.
constexpr int StripWidth = 12;
constexpr int StripHeight = 483;
constexpr int StripFaceRows = 240;
constexpr uint8_t StripFaceIndex = 0; // (8, 8, 8)
constexpr uint8_t StripGreyIndex = 1; // (128, 128, 128)
constexpr Rgb StripFace = {8, 8, 8};
constexpr Rgb StripGrey = {128, 128, 128};

// Window-sized flat bitmap: 12 x 243, all (1, 1, 1).
constexpr int WindowWidth = 12;
constexpr int WindowHeight = 243;
constexpr Rgb WindowColour = {1, 1, 1};

IndexedImage DrawTape(const TextRasteriser &font);
IndexedImage DrawStrip();
IndexedImage DrawWindow();

// Tape palette index for a coverage of white over the face: any coverage at
// all is at least ramp entry 1, so anti-aliasing stays within entries 1..31.
uint8_t TapeIndexForCoverage(float coverage);

} // namespace radar_art
