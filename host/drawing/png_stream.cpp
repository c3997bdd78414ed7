/*
 * Turns bands of RGB rows into PNG bytes appended to the caller's string. Begin goes first, then
 * AddBand from the top row down, then Finish. The last two feed one zlib state through Deflate,
 * and rows_given_ tells Finish whether the picture is complete.
 */
#include "png_stream.h"

#include <zlib.h>

#include "png_chunks.h"

namespace {
constexpr int BytesPerPixel = 3;
constexpr char FilterNone = 0;
constexpr size_t OutputChunk = 1 << 16;
} // namespace

struct PngStream::Zlib {
  z_stream stream{};
  bool ready = false;
};

PngStream::PngStream(uint32_t width, uint32_t height) : width_(width), height_(height), zlib_(new Zlib) {
  zlib_->ready = deflateInit(&zlib_->stream, Z_BEST_SPEED) == Z_OK;
}

PngStream::~PngStream() {
  if (zlib_->ready) deflateEnd(&zlib_->stream);
}

bool PngStream::Begin(std::string *out) {
  if (!zlib_->ready || !width_ || !height_) return false;
  out->append(PngSignature, PngSignatureBytes);
  PutPngChunk(out, "IHDR", PngHeaderData(width_, height_));
  return true;
}

bool PngStream::AddBand(const RgbImage &band, std::string *out) {
  // rows_given_ never passes height_, so the subtraction cannot wrap: with 90 of 100 rows given, a
  // band of 11 is refused.
  if (band.width != int(width_) || band.height < 0 || uint32_t(band.height) > height_ - rows_given_) return false;
  const size_t bytes = size_t(width_) * BytesPerPixel;
  std::string rows;
  rows.reserve((bytes + 1) * size_t(band.height));
  for (int y = 0; y < band.height; ++y) {
    // PNG puts a filter byte before each row, so 100 pixels take 301 bytes.
    rows.push_back(FilterNone);
    rows.append(reinterpret_cast<const char *>(&band.rgb[size_t(y) * bytes]), bytes);
  }
  rows_given_ += uint32_t(band.height);
  return Deflate(rows, false, out);
}

bool PngStream::Finish(std::string *out) {
  // Too few rows fail before the stream is ended, so further bands can still follow.
  if (rows_given_ != height_ || !Deflate("", true, out)) return false;
  PutPngChunk(out, "IEND", "");
  return true;
}

// Deflates `rows` into the stream, and what zlib gives back into an IDAT
// chunk; `last` ends the stream.
bool PngStream::Deflate(const std::string &rows, bool last, std::string *out) {
  if (!zlib_->ready) return false;
  z_stream &z = zlib_->stream;
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(rows.data()));
  z.avail_in = uInt(rows.size());
  std::string data;
  int status;
  // A full buffer may mean more output is pending, hence another round; Z_BUF_ERROR then just
  // means none was.
  do {
    char chunk[OutputChunk];
    z.next_out = reinterpret_cast<Bytef *>(chunk);
    z.avail_out = sizeof chunk;
    status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) return false;
    data.append(chunk, sizeof chunk - z.avail_out);
  } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
  // zlib may hold a small band back entirely; a later call then writes it.
  if (!data.empty()) PutPngChunk(out, "IDAT", data);
  return true;
}
