/*
 * Compares two pictures pixel by pixel and draws where they differ. CompareFrames counts the
 * differing pixels and finds their box; DiffPicture marks the same pixels and calls CompareFrames
 * for the box to outline. Both rely on ChannelDifference and the same threshold test, so the marks
 * and the count agree.
 */
#include "frame_diff.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int FullChannel = 255, FadeScale = 256;

// The largest channel difference at (x, y), the full range where the pixel
// lies in only one of the pictures.
int ChannelDifference(const RgbImage &a, const RgbImage &b, int x, int y) {
  const bool in_a = x < a.width && y < a.height, in_b = x < b.width && y < b.height;
  if (!in_a || !in_b) return FullChannel;
  const Rgb8 p = a.at(x, y), q = b.at(x, y);
  // The channels are promoted to int before subtracting, so 10 - 250 gives -240 and then 240, with
  // no wrap.
  return std::max({std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
}

uint8_t Faded(uint8_t channel) {
  // Black becomes (0*64 + 255*192) / 256 = 191 and white stays 255, so the reference remains
  // faintly visible.
  return uint8_t((channel * DiffFadeKeeps + FullChannel * (FadeScale - DiffFadeKeeps)) / FadeScale);
}

} // namespace

FrameDifference CompareFrames(const RgbImage &reference, const RgbImage &drawn, int threshold) {
  FrameDifference d;
  const int width = std::max(reference.width, drawn.width), height = std::max(reference.height, drawn.height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int channel = ChannelDifference(reference, drawn, x, y);
      // Taken before the threshold test, so differences too small to count are still reported.
      d.largest_channel = std::max(d.largest_channel, channel);
      if (channel <= threshold) continue;
      // The first counted pixel starts the box; otherwise the zeros it begins with would stretch
      // it to the top left corner.
      if (d.pixels++ == 0) d.left = d.right = x, d.top = d.bottom = y;
      d.left = std::min(d.left, x), d.right = std::max(d.right, x);
      d.top = std::min(d.top, y), d.bottom = std::max(d.bottom, y);
    }
  return d;
}

RgbImage DiffPicture(const RgbImage &reference, const RgbImage &drawn, int threshold) {
  const Rgb8 white{FullChannel, FullChannel, FullChannel};
  RgbImage out(std::max(reference.width, drawn.width), std::max(reference.height, drawn.height), white);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      if (ChannelDifference(reference, drawn, x, y) > threshold) {
        out.Set(x, y, DiffMark);
      } else if (x < reference.width && y < reference.height) {
        const Rgb8 c = reference.at(x, y);
        out.Set(x, y, {Faded(c.r), Faded(c.g), Faded(c.b)});
      }
    }
  const FrameDifference d = CompareFrames(reference, drawn, threshold);
  // Without a counted pixel the box means nothing, so no outline is drawn.
  if (!d.pixels) return out;
  const int left = d.left - DiffBoxGap, right = d.right + DiffBoxGap;
  const int top = d.top - DiffBoxGap, bottom = d.bottom + DiffBoxGap;
  auto outline = [&](int x, int y) {
    // The gap can carry the outline past the picture's edge, and it must not hide a counted pixel.
    // A single pixel at (10, 10) gets a square from 8 to 12.
    if (x >= 0 && y >= 0 && x < out.width && y < out.height && ChannelDifference(reference, drawn, x, y) <= threshold)
      out.Set(x, y, DiffBoxMark);
  };
  for (int x = left; x <= right; ++x)
    outline(x, top), outline(x, bottom);
  for (int y = top; y <= bottom; ++y)
    outline(left, y), outline(right, y);
  return out;
}
