/*
 * Reduces an image's colours to a limited set by median cut. CountColours turns pixels into a
 * sorted list of distinct colours with counts; MedianCut copies that list without pure black and
 * treats boxes as index ranges over the copy. Measure finds a box's pixel total and widest
 * channel, SplitsFirst ranks the boxes, Split reorders colours inside one range and cuts it, and
 * Representative gives a finished box its colour. The ranges stay disjoint and together cover the
 * copy.
 */
#include "palette_reduction.h"

#include <algorithm>
#include <array>

namespace {

constexpr int Channels = 3;

int Channel(PackedRgb c, int channel) { return int(c >> (8 * (Channels - 1 - channel)) & 0xFF); }

// Colours [begin, end) of the working list.
struct Box {
  size_t begin, end;
  uint64_t pixels;
  int widest_channel, span;
};

Box Measure(const std::vector<ColourCount> &list, size_t begin, size_t end) {
  Box box{begin, end, 0, 0, -1};
  std::array<int, Channels> low{255, 255, 255}, high{0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    box.pixels += list[i].pixels;
    for (int ch = 0; ch < Channels; ++ch) {
      low[ch] = std::min(low[ch], Channel(list[i].colour, ch));
      high[ch] = std::max(high[ch], Channel(list[i].colour, ch));
    }
  }
  // Starting from -1 lets a box of one colour record span 0; on equal spans the earlier channel
  // stays, red before green before blue.
  for (int ch = 0; ch < Channels; ++ch)
    if (high[ch] - low[ch] > box.span) box.span = high[ch] - low[ch], box.widest_channel = ch;
  return box;
}

bool SplitsFirst(const Box &a, const Box &b) {
  if (a.span != b.span) return a.span > b.span;
  if (a.pixels != b.pixels) return a.pixels > b.pixels;
  return a.begin < b.begin;
}

// Sorts the box's colours along its widest channel and cuts where half its
// pixels lie below, leaving a colour on each side.
std::array<Box, 2> Split(std::vector<ColourCount> &list, const Box &box) {
  const int ch = box.widest_channel;
  std::sort(list.begin() + long(box.begin), list.begin() + long(box.end),
            [ch](const ColourCount &a, const ColourCount &b) {
              const int ca = Channel(a.colour, ch), cb = Channel(b.colour, ch);
              return ca != cb ? ca < cb : a.colour < b.colour;
            });
  uint64_t below = 0;
  size_t cut = box.begin + 1;
  // The scan stops short of the last colour, so the upper part is never empty. With counts 3, 1,
  // 1, 3 the total is 8: 2 * 3 falls short, 2 * 4 reaches it, and the cut comes after the second
  // colour.
  for (size_t i = box.begin; i + 1 < box.end; ++i) {
    below += list[i].pixels;
    cut = i + 1;
    if (2 * below >= box.pixels) break;
  }
  return {Measure(list, box.begin, cut), Measure(list, cut, box.end)};
}

PackedRgb Representative(const std::vector<ColourCount> &list, const Box &box) {
  std::array<uint64_t, Channels> sum{};
  const ColourCount *most = &list[box.begin];
  for (size_t i = box.begin; i < box.end; ++i) {
    for (int ch = 0; ch < Channels; ++ch)
      sum[ch] += uint64_t(Channel(list[i].colour, ch)) * list[i].pixels;
    if (list[i].pixels > most->pixels) most = &list[i];
  }
  // Adding half the divisor rounds to nearest, and the pixel total must not be zero. Reds 0x10
  // three times and 0x20 once sum to 80, giving 82 / 4 = 20, or 0x14.
  PackedRgb mean = 0;
  for (int ch = 0; ch < Channels; ++ch)
    mean = mean << 8 | PackedRgb((sum[ch] + box.pixels / 2) / box.pixels);
  return mean == PureBlack ? most->colour : mean;
}

} // namespace

std::vector<ColourCount> CountColours(const std::vector<PackedRgb> &pixels) {
  std::vector<PackedRgb> sorted = pixels;
  std::sort(sorted.begin(), sorted.end());
  std::vector<ColourCount> counts;
  for (PackedRgb c : sorted) {
    if (counts.empty() || counts.back().colour != c)
      counts.push_back({c, 1});
    else
      ++counts.back().pixels;
  }
  return counts;
}

std::vector<PackedRgb> MedianCut(const std::vector<ColourCount> &colours, size_t limit) {
  std::vector<ColourCount> list;
  for (const ColourCount &c : colours)
    if (c.colour != PureBlack) list.push_back(c);
  std::vector<Box> boxes;
  if (!list.empty()) boxes.push_back(Measure(list, 0, list.size()));
  while (boxes.size() < limit) {
    auto widest = std::min_element(boxes.begin(), boxes.end(), SplitsFirst);
    if (widest == boxes.end() || widest->span <= 0) break;
    const std::array<Box, 2> halves = Split(list, *widest);
    *widest = halves[0];
    // This comes after the last use of `widest`, since growing the vector may invalidate that
    // iterator.
    boxes.push_back(halves[1]);
  }
  std::vector<std::pair<PackedRgb, PackedRgb>> becomes; // colour, what it becomes
  for (const Box &box : boxes) {
    const PackedRgb to = Representative(list, box);
    for (size_t i = box.begin; i < box.end; ++i)
      becomes.push_back({list[i].colour, to});
  }
  // Split has reordered the list, so the pairs are sorted by colour again for the binary search
  // below. Every colour but pure black has a pair, so the search always finds one.
  std::sort(becomes.begin(), becomes.end());
  std::vector<PackedRgb> result;
  result.reserve(colours.size());
  for (const ColourCount &c : colours) {
    if (c.colour == PureBlack) {
      result.push_back(PureBlack);
      continue;
    }
    auto at = std::lower_bound(becomes.begin(), becomes.end(), std::pair<PackedRgb, PackedRgb>{c.colour, 0});
    result.push_back(at->second);
  }
  return result;
}
