#include "bitmap_form.h"

#include "indexed_image.h"

namespace {

constexpr uint32_t FileHeaderBytes = 14, InfoHeaderBytes = 40, PaletteEntries = 256, PaletteEntryBytes = 4;
constexpr uint32_t PixelsOffset = FileHeaderBytes + InfoHeaderBytes + PaletteEntries * PaletteEntryBytes;
constexpr uint16_t BitsPerPixel = 8, Planes = 1;
constexpr uint32_t NoCompression = 0;

uint64_t RowBytes(int32_t width) { return (uint64_t(width) + 3) & ~uint64_t(3); }

uint32_t Get16(const std::vector<uint8_t> &b, size_t at) { return uint32_t(b[at] | b[at + 1] << 8); }
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) { return Get16(b, at) | Get16(b, at + 2) << 16; }

struct Field {
  const char *name;
  size_t at;
  int bytes;
  uint32_t want;
};

} // namespace

bool LooksLikeBmp(const std::vector<uint8_t> &bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

bool IsInBitmapForm(const std::vector<uint8_t> &bytes, std::string *error) {
  if (!LooksLikeBmp(bytes) || bytes.size() < PixelsOffset) {
    *error = "is not a BMP file with a 40-byte header and a 256-entry palette";
    return false;
  }
  const int32_t width = int32_t(Get32(bytes, 18)), height = int32_t(Get32(bytes, 22));
  if (width <= 0 || height <= 0) {
    *error = "is " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels; a bitmap's width and height must be positive (rows stored bottom-up)";
    return false;
  }
  const uint64_t image_bytes = RowBytes(width) * uint64_t(height);
  if (image_bytes + PixelsOffset != bytes.size()) {
    *error = "holds " + std::to_string(bytes.size()) + " bytes, not the " + std::to_string(image_bytes + PixelsOffset) +
             " of its header, palette and padded 8-bit rows";
    return false;
  }
  const Field fields[] = {
      {.name = "file size", .at = 2, .bytes = 4, .want = uint32_t(bytes.size())},
      {.name = "reserved words", .at = 6, .bytes = 4, .want = 0},
      {.name = "offset of the pixels", .at = 10, .bytes = 4, .want = PixelsOffset},
      {.name = "header size", .at = 14, .bytes = 4, .want = InfoHeaderBytes},
      {.name = "planes", .at = 26, .bytes = 2, .want = Planes},
      {.name = "bits per pixel", .at = 28, .bytes = 2, .want = BitsPerPixel},
      {.name = "compression", .at = 30, .bytes = 4, .want = NoCompression},
      {.name = "image size", .at = 34, .bytes = 4, .want = uint32_t(image_bytes)},
      {.name = "pixels per metre across", .at = 38, .bytes = 4, .want = uint32_t(BitmapPixelsPerMetre)},
      {.name = "pixels per metre down", .at = 42, .bytes = 4, .want = uint32_t(BitmapPixelsPerMetre)},
      {.name = "colours used", .at = 46, .bytes = 4, .want = PaletteEntries},
      {.name = "colours important", .at = 50, .bytes = 4, .want = PaletteEntries},
  };
  for (const Field &f : fields) {
    const uint32_t got = f.bytes == 2 ? Get16(bytes, f.at) : Get32(bytes, f.at);
    if (got != f.want) {
      *error = "has " + std::string(f.name) + " " + std::to_string(got) + " where the 8-bit bitmap form has " +
               std::to_string(f.want);
      return false;
    }
  }
  for (uint32_t i = 0; i < PaletteEntries; ++i)
    if (bytes[FileHeaderBytes + InfoHeaderBytes + i * PaletteEntryBytes + 3] != 0) {
      *error = "has palette entry " + std::to_string(i) + " with a reserved byte that is not 0";
      return false;
    }
  const size_t row_bytes = size_t(RowBytes(width));
  for (int32_t row = 0; row < height; ++row)
    for (size_t x = size_t(width); x < row_bytes; ++x)
      if (bytes[PixelsOffset + size_t(row) * row_bytes + x] != 0) {
        *error = "has a padding byte that is not 0 in stored row " + std::to_string(row);
        return false;
      }
  return true;
}
