// The colours of an image as the 8-bit bitmap form needs them: at most 256,
// pure black kept apart because the host leaves it undrawn in an overlay.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

// A colour packed as 0xRRGGBB.
using PackedRgb = uint32_t;
constexpr PackedRgb PureBlack = 0x000000;

struct ColourCount {
  PackedRgb colour;
  uint64_t pixels;
};

// The distinct colours of `pixels`, ascending by their packed value, each
// with the number of pixels that have it.
std::vector<ColourCount> CountColours(const std::vector<PackedRgb> &pixels);

// Median cut, deterministic: starting from one box round all colours but
// pure black, the box with the widest span on any one channel (ties: more
// pixels, then the lower colours) is split on that channel at the pixel-
// weighted median, until there are `limit` boxes or none holds two colours.
// Each colour maps to its box's pixel-weighted mean, rounded to nearest;
// pure black maps to itself and no other colour maps to pure black (a box
// whose mean would round to it takes its most common colour instead).
// Returns, for each entry of `colours` in order, the colour it becomes.
std::vector<PackedRgb> MedianCut(const std::vector<ColourCount> &colours, size_t limit);
