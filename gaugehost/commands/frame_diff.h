// How a frame drawn now differs from its reference picture, and the
// picture of that difference that `gaugehost snapshot` writes. Windows-free.
#pragma once

#include <stdint.h>

#include "image.h"

// What a comparison found. Pictures of different sizes are compared over
// the larger of each dimension: a pixel that lies in one picture only
// differs by the full channel range.
struct FrameDifference {
  uint64_t pixels = 0;     // pixels with a channel that differs by more than the threshold
  int largest_channel = 0; // the largest difference of any channel of any pixel, 0 to 255
  // The smallest box holding every pixel counted, its corners included;
  // meaningful only when `pixels` is not 0.
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A pixel counts when any of its channels differs by more than `threshold`.
FrameDifference CompareFrames(const RgbImage &reference, const RgbImage &drawn, int threshold);

// The colour a counted pixel takes in the diff picture.
constexpr Rgb8 DiffMark{255, 0, 255};
// The outline drawn round the box of the counted pixels, this far outside
// it, so that a change of a single pixel is seen.
constexpr Rgb8 DiffBoxMark{0, 160, 255};
constexpr int DiffBoxGap = 2;
// How much of the reference shows in the rest of it, out of 256 (the
// remainder is white).
constexpr int DiffFadeKeeps = 64;

// The reference faded towards white, with every pixel CompareFrames counts
// in DiffMark and their box outlined in DiffBoxMark (over pixels not
// counted, within the picture); as large as CompareFrames compares.
RgbImage DiffPicture(const RgbImage &reference, const RgbImage &drawn, int threshold);
