/*
 * Fills 8-bit palette images and stores them as BMP files. EncodeBmp lays out the whole file in
 * memory and WriteBmp sends those bytes to disk in one write. The Put helpers append to the end of
 * the buffer, so the order of the calls is the file's layout.
 */
#include "indexed_image.h"

#include <fstream>

namespace {
constexpr int FileHeaderBytes = 14;
constexpr int InfoHeaderBytes = 40;
constexpr int PaletteBytes = 256 * 4;

// Low byte first, as BMP requires: 0x1234 is stored as 34 12.
void Put16(std::vector<uint8_t> &out, uint32_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}
} // namespace

// Corners are not clipped, so they must lie inside the image.
void IndexedImage::FillRect(int x0, int y0, int x1, int y1, uint8_t index) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      at(x, y) = index;
}

std::vector<uint8_t> EncodeBmp(const IndexedImage &image) {
  const uint32_t row_bytes = BmpRowBytes(image.width);
  const uint32_t pixel_bytes = row_bytes * image.height;
  // 14 + 40 + 1024 = 1078, the position of the first pixel row.
  const uint32_t offset = FileHeaderBytes + InfoHeaderBytes + PaletteBytes;
  std::vector<uint8_t> out;
  out.reserve(offset + pixel_bytes);
  // BITMAPFILEHEADER
  out.push_back('B');
  out.push_back('M');
  Put32(out, offset + pixel_bytes);
  Put32(out, 0);
  Put32(out, offset);
  // BITMAPINFOHEADER
  Put32(out, InfoHeaderBytes);
  Put32(out, uint32_t(image.width));
  Put32(out, uint32_t(image.height)); // positive: rows stored bottom-up
  Put16(out, 1);                      // planes
  Put16(out, 8);                      // bits per pixel
  Put32(out, 0);                      // no compression
  Put32(out, pixel_bytes);
  Put32(out, BitmapPixelsPerMetre);
  Put32(out, BitmapPixelsPerMetre);
  Put32(out, 256); // colours used
  Put32(out, 256); // colours important
  for (const Rgb &c : image.palette) {
    // BMP palette entries run blue, green, red, the reverse of Rgb's fields.
    out.push_back(c.b);
    out.push_back(c.g);
    out.push_back(c.r);
    out.push_back(0);
  }
  for (int y = image.height - 1; y >= 0; --y) {
    const uint8_t *row = &image.pixels[size_t(y) * image.width];
    out.insert(out.end(), row, row + image.width);
    // A row of 154 pixels gets 2 zero bytes, making 156.
    out.insert(out.end(), row_bytes - image.width, 0);
  }
  return out;
}

bool WriteBmp(const IndexedImage &image, const std::string &path) {
  std::vector<uint8_t> bytes = EncodeBmp(image);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  // A failed open or write leaves the stream in a failed state, which comes back as false.
  return bool(out);
}

Palette GreyRampPalette() {
  Palette p{};
  for (int i = 0; i < 256; ++i)
    p[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
  return p;
}
