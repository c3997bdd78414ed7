#include "image.h"

#include <algorithm>
#include <cmath>

#include <stb_easy_font.h>
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include <stb_image.h>

#include "png_chunks.h"

#include "file_path.h"

RgbImage::RgbImage(int w, int h, Rgb8 fill) : width(w), height(h), rgb(size_t(w) * h * 3) {
  if (fill.IsPureBlack()) return; // already zero
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = fill.r;
    rgb[i + 1] = fill.g;
    rgb[i + 2] = fill.b;
  }
}

Rgb8 RgbImage::at(int x, int y) const {
  const uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
  return {p[0], p[1], p[2]};
}

void RgbImage::Set(int x, int y, Rgb8 c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
}

void RgbImage::Paste(const RgbImage &other, int x0, int y0) {
  for (int y = 0; y < other.height; ++y)
    for (int x = 0; x < other.width; ++x)
      Set(x0 + x, y0 + y, other.at(x, y));
}

void RgbImage::FillRect(int x0, int y0, int x1, int y1, Rgb8 c) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      Set(x, y, c);
}

namespace {
// `text` in the characters the font has (printable ASCII, and the line
// break), one '?' for each other character: the font indexes its table by
// the byte, and has nothing for the rest.
std::string FontText(const std::string &text) {
  constexpr unsigned char FirstPrintable = 0x20, LastPrintable = 0x7E, FirstContinuation = 0x80, FirstLead = 0xC0;
  std::string out;
  for (char b : text) {
    const unsigned char c = static_cast<unsigned char>(b);
    if (c == '\n' || (c >= FirstPrintable && c <= LastPrintable))
      out += b;
    else if (c < FirstContinuation || c >= FirstLead)
      out += '?'; // a control character, or the first byte of a letter beyond ASCII
  }
  return out;
}
} // namespace

void RgbImage::PrintText(int x, int y, const std::string &text, Rgb8 c, int scale) {
  // stb_easy_font gives quads of 4 vertices, 16 bytes each (x, y, z, colour).
  std::vector<char> buffer(text.size() * 300 + 1024);
  std::string copy = FontText(text);
  int quads = stb_easy_font_print(0, 0, copy.data(), nullptr, buffer.data(), int(buffer.size()));
  const float *v = reinterpret_cast<const float *>(buffer.data());
  for (int q = 0; q < quads; ++q) {
    const float *quad = v + q * 16;
    int qx0 = int(quad[0]), qy0 = int(quad[1]), qx1 = int(quad[8]), qy1 = int(quad[9]);
    FillRect(x + qx0 * scale, y + qy0 * scale, x + qx1 * scale - 1, y + qy1 * scale - 1, c);
  }
}

int RgbImage::TextWidth(const std::string &text, int scale) {
  std::string copy = FontText(text);
  return stb_easy_font_width(copy.data()) * scale;
}

bool EncodePng(const RgbImage &image, std::string *out) {
  out->clear();
  if (image.width <= 0 || image.height <= 0) return false;
  const uint32_t width = uint32_t(image.width), height = uint32_t(image.height);
  std::string rows;
  // Wanted at once (a page waits for it): rows as they are, deflated fast.
  if (!DeflatedRows(image, {0, 0, width, height}, PngFilters::None, PngEffort::Fast, &rows)) return false;
  out->append(PngSignature, PngSignatureBytes);
  PutPngChunk(out, "IHDR", PngHeaderData(width, height));
  PutPngChunk(out, "IDAT", rows);
  PutPngChunk(out, "IEND", "");
  return true;
}

bool WritePng(const RgbImage &image, const std::string &path) {
  std::string bytes;
  if (!EncodePng(image, &bytes)) return false;
  return WriteWholeFile(path, bytes);
}

bool DecodePng(const std::string &bytes, RgbImage *out) {
  constexpr int Channels = 3;
  int width = 0, height = 0, channels = 0;
  if (bytes.size() > size_t(INT32_MAX)) return false;
  stbi_uc *pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(bytes.data()), int(bytes.size()), &width,
                                          &height, &channels, Channels);
  if (!pixels) return false;
  *out = RgbImage(width, height);
  std::copy(pixels, pixels + out->rgb.size(), out->rgb.begin());
  stbi_image_free(pixels);
  return true;
}
