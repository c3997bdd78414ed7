// gauge_png_bitmap: makes an image into the 8-bit BMP file a module's
// BITMAP resource is built from.
//
//   gauge_png_bitmap [--quantize] [--near-black] INPUT OUTPUT.bmp
//
// INPUT is a PNG, converted by the rules of image_conversion.h, or a BMP
// file already in the 8-bit form (bitmap_form.h), taken byte for byte.
// On success OUTPUT is written whole (through a temporary file beside it);
// on any error the tool prints one line naming INPUT and what to do, exits
// 1 and leaves OUTPUT as it was. A wrong command line exits 2.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <stb_image.h>

#include "bitmap_form.h"
#include "image_conversion.h"
#include "output_file.h"

namespace {

constexpr int Converted = 0, Refused = 1, Usage = 2;
constexpr uint8_t PngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr int RgbaChannels = 4;

bool LooksLikePng(const std::vector<uint8_t> &bytes) {
  return bytes.size() >= sizeof PngSignature &&
         std::equal(std::begin(PngSignature), std::end(PngSignature), bytes.begin());
}

std::optional<RgbaImage> DecodePng(const std::vector<uint8_t> &bytes, std::string *error) {
  int width = 0, height = 0, channels = 0;
  stbi_uc *pixels = stbi_load_from_memory(bytes.data(), int(bytes.size()), &width, &height, &channels, RgbaChannels);
  if (!pixels) {
    *error = std::string("is a damaged PNG (") + stbi_failure_reason() + "): save it again from your drawing program";
    return std::nullopt;
  }
  RgbaImage image{.width = width,
                  .height = height,
                  .rgba = std::vector<uint8_t>(pixels, pixels + size_t(width) * size_t(height) * RgbaChannels)};
  stbi_image_free(pixels);
  return image;
}

// The bytes OUTPUT gets, or nullopt with `error` set.
std::optional<std::vector<uint8_t>> BitmapFile(const std::vector<uint8_t> &input, const ConversionOptions &options,
                                               std::string *error) {
  if (LooksLikeBmp(input)) {
    if (!IsInBitmapForm(input, error)) {
      *error += ": give the image as a PNG instead, or save the BMP as 8 bits a pixel with a 256-colour palette";
      return std::nullopt;
    }
    return input;
  }
  if (!LooksLikePng(input)) {
    *error = "is not a PNG image (nor an 8-bit BMP): save the image as PNG";
    return std::nullopt;
  }
  std::optional<RgbaImage> image = DecodePng(input, error);
  if (!image) return std::nullopt;
  std::optional<IndexedImage> indexed = ConvertImage(*image, options, error);
  if (!indexed) return std::nullopt;
  return EncodeBmp(*indexed);
}

int Usage_() {
  std::fprintf(stderr, "usage: gauge_png_bitmap [--quantize] [--near-black] INPUT OUTPUT.bmp\n");
  return Usage;
}

} // namespace

int main(int argc, char **argv) {
  ConversionOptions options;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quantize")
      options.quantize = true;
    else if (arg == "--near-black")
      options.near_black = true;
    else if (arg.rfind("--", 0) == 0 || arg.empty())
      return Usage_();
    else
      paths.push_back(arg);
  }
  if (paths.size() != 2) return Usage_();
  const std::string &input_path = paths[0], &output_path = paths[1];
  std::ifstream in(input_path, std::ios::binary);
  const std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    std::fprintf(stderr, "gauge_png_bitmap: %s: cannot be read (%s): check the path and that the file is readable\n",
                 input_path.c_str(), std::strerror(errno));
    return Refused;
  }
  std::string error;
  std::optional<std::vector<uint8_t>> output = BitmapFile(input, options, &error);
  if (!output || !WriteWholeFile(output_path, *output, &error)) {
    std::fprintf(stderr, "gauge_png_bitmap: %s: %s\n", (output ? output_path : input_path).c_str(), error.c_str());
    return Refused;
  }
  return Converted;
}
