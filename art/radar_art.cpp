/*
 * Draws the radar altimeter's tape, strip and flat window as palette images. The tape is built in
 * layers: palette, black frame, ticks, then digits, which are gathered in one coverage map and
 * written over the face as ramp indices. The strip and the window need only flat fills.
 */
#include "radar_art.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace radar_art {

uint8_t TapeIndexForCoverage(float coverage) {
  if (coverage <= 0) return FaceIndex;
  // Half coverage gives index 16; a trace such as 1/256 rounds to 0 and is lifted to 1.
  int index = int(std::lround(coverage * WhiteIndex));
  return uint8_t(std::clamp(index, 1, int(WhiteIndex)));
}

IndexedImage DrawTape(const TextRasteriser &font) {
  IndexedImage tape(TapeWidth, TapeHeight, FaceIndex);
  for (int i = 0; i <= WhiteIndex; ++i) {
    // The ramp is even and rounded: entry 16 is 8 + 123.5 = 131.5, stored as 132.
    uint8_t grey = uint8_t(std::lround(RampFirstGrey + double(RampLastGrey - RampFirstGrey) * i / WhiteIndex));
    tape.palette[i] = {grey, grey, grey};
  }
  tape.palette[BlackIndex] = {0, 0, 0};

  tape.FillRect(0, 0, TapeWidth - 1, FrameTopLastRow, BlackIndex);
  tape.FillRect(0, FrameBottomFirstRow, TapeWidth - 1, TapeHeight - 1, BlackIndex);
  tape.FillRect(0, 0, FrameLeftLastColumn, TapeHeight - 1, BlackIndex);
  tape.FillRect(FrameRightFirstColumn, 0, TapeWidth - 1, TapeHeight - 1, BlackIndex);

  // The profile is centred on middle_row: 7 rows about row 20 fill rows 17 to 23. `rows` must
  // match the profile's length.
  auto tick = [&](int middle_row, int first_column, const uint8_t *profile, int rows) {
    for (int k = 0; k < rows; ++k)
      for (int x = first_column; x <= TickLastColumn; ++x)
        tape.at(x, middle_row - rows / 2 + k) = profile[k];
  };
  for (const Label &label : Labels)
    tick(label.major_tick_row, MajorTickFirstColumn, MajorTickProfile, 7);
  for (int row : MinorTickRows)
    tick(row, MinorTickFirstColumn, MinorTickProfile, 3);

  Coverage ink(TapeWidth, TapeHeight);
  for (const Label &label : Labels) {
    std::string text = label.text;
    auto digit = [&](char c, int first, int last) {
      PixelBox box{first, label.top_row, last, label.bottom_row};
      ink.Max(font.Render(std::string(1, c), box, TextFit::HeightCentred, TapeWidth, TapeHeight));
    };
    if (text.size() == 2) {
      digit(text[0], TensFirstColumn, TensLastColumn);
      digit(text[1], UnitsFirstColumn, UnitsLastColumn);
    } else {
      digit(text[0], SingleFirstColumn, SingleLastColumn);
    }
  }
  // Digits replace pixels rather than blend with them, which works because they stand on bare
  // face: their columns end at 33 and the ticks start at 37.
  for (int y = 0; y < TapeHeight; ++y)
    for (int x = 0; x < TapeWidth; ++x)
      if (ink.at(x, y) > 0) tape.at(x, y) = TapeIndexForCoverage(ink.at(x, y));
  return tape;
}

IndexedImage DrawStrip() {
  IndexedImage strip(StripWidth, StripHeight, StripFaceIndex);
  strip.palette[StripFaceIndex] = StripFace;
  strip.palette[StripGreyIndex] = StripGrey;
  strip.FillRect(0, StripFaceRows, StripWidth - 1, StripHeight - 1, StripGreyIndex);
  return strip;
}

IndexedImage DrawWindow() {
  IndexedImage window(WindowWidth, WindowHeight, 0);
  window.palette[0] = WindowColour;
  return window;
}

} // namespace radar_art
