// The parts of a PNG file that the still picture (image.h) and the animated
// one (apng.h) share: the signature, chunks, the header, rows filtered and
// deflated with zlib. 8-bit RGB only.
#pragma once

#include <stdint.h>

#include <string>

#include "image.h"

constexpr char PngSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t PngSignatureBytes = 8;

// A rectangle of a picture, in pixels.
struct PngRect {
  uint32_t x, y, width, height;
};

// How rows are filtered before they are deflated.
enum class PngFilters {
  None,     // every row as it is: the cheapest, and on a gauge's flat colours the smallest at zlib's fastest level
  Smallest, // each row under the filter whose bytes, read as signed, sum smallest (the usual heuristic)
};

// How hard zlib works: Fast for a picture wanted now, Small for a file kept.
enum class PngEffort { Fast, Small };

// Appends 32 bits, most significant byte first, as PNG stores numbers.
void PutPngU32(std::string *out, uint32_t v);
// Appends a chunk: its length, type, data, and the CRC of type and data.
void PutPngChunk(std::string *out, const char *type, const std::string &data);
// The data of an IHDR chunk for an 8-bit RGB picture of that size.
std::string PngHeaderData(uint32_t width, uint32_t height);
// The rectangle's rows, each after its filter byte, deflated as zlib data;
// false when zlib fails.
bool DeflatedRows(const RgbImage &picture, PngRect rect, PngFilters filters, PngEffort effort, std::string *out);
