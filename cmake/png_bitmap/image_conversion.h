// A decoded image (8 bits a channel, red, green, blue, alpha) made into an
// 8-bit palette image for a BITMAP resource, under the rules the host's
// drawing sets: it leaves pure black undrawn in an overlay, so transparency
// is carried by pure black and only by it.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "indexed_image.h"

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba; // row 0 at the top, 4 bytes a pixel
};

struct ConversionOptions {
  bool quantize = false;   // more than 256 colours are reduced (median cut) instead of refused
  bool near_black = false; // an opaque pure black beside transparency becomes (1, 1, 1) instead of refused
};

// Most colours a bitmap's palette holds.
constexpr size_t MaxPaletteColours = 256;
// What an opaque pure black becomes with `near_black`.
constexpr uint8_t NearBlackLevel = 1;

// The palette image, or nullopt with `error` set to one line that says what
// is wrong and what to do (without the file's name):
//  - a pixel neither fully opaque nor fully transparent: refused, by its
//    position (x right, y down from the top-left pixel);
//  - fully transparent pixels become pure black;
//  - an opaque pure-black pixel where some pixel is transparent would vanish
//    with them: refused by its position, or moved to (1, 1, 1);
//  - more than 256 colours: refused with their count, or reduced.
// Entry 0 of the palette is pure black whether or not a pixel uses it,
// unless the image has 256 colours and none is pure black; the other
// colours follow in ascending order of red, green, blue, and unused
// entries are pure black. The same image always gives the same result.
std::optional<IndexedImage> ConvertImage(const RgbaImage &image, const ConversionOptions &options, std::string *error);
