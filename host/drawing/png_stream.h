// A PNG written a band of rows at a time and never held whole, for a
// picture larger than memory holds at once (a contact sheet of hundreds of
// gauges): the signature and header, then each band's rows deflated into
// the one zlib stream as they come, then the end. 8-bit RGB, every row
// unfiltered, zlib's fastest level, as EncodePng (image.h) writes.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "image.h"

class PngStream {
public:
  PngStream(uint32_t width, uint32_t height);
  ~PngStream();
  PngStream(const PngStream &) = delete;
  PngStream &operator=(const PngStream &) = delete;

  // Each call appends the next bytes of the file to `out`; false when zlib
  // fails, a band is not `width` wide or runs past `height`, or the bands
  // given by Finish do not add up to `height`.
  bool Begin(std::string *out);
  bool AddBand(const RgbImage &band, std::string *out);
  bool Finish(std::string *out);

private:
  bool Deflate(const std::string &rows, bool last, std::string *out);
  struct Zlib;
  uint32_t width_, height_, rows_given_ = 0;
  std::unique_ptr<Zlib> zlib_;
};
