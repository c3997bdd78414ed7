// The one BMP file form a module's BITMAP resource is made from: the 14-byte
// file header, a 40-byte BITMAPINFOHEADER (width and height positive, rows
// bottom-up, 1 plane, 8 bits a pixel, no compression, image size = padded
// row length x height, 2834 pixels a metre both ways, 256 colours used and
// important), 256 palette entries of blue, green, red and a zero byte, then
// the rows, each padded with zero bytes to a multiple of 4, and nothing after.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Whether the two first bytes are those of a BMP file.
bool LooksLikeBmp(const std::vector<uint8_t> &bytes);

// Whether `bytes` is a file of exactly that form; if not, `error` is set to
// one line naming the first field that differs (without the file's name).
bool IsInBitmapForm(const std::vector<uint8_t> &bytes, std::string *error);
