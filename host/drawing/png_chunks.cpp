/*
 * Turns a rectangle of an RGB picture into compressed PNG rows and wraps data in PNG chunks.
 * DeflatedRows has FilteredRows lay the rows out, each behind its filter byte, and passes them to
 * a Deflater that each thread keeps for itself, so no zlib stream is shared. What comes out is
 * bare zlib data: the caller still has to put it in a chunk, where PutPngChunk adds length and
 * CRC.
 */
#include "png_chunks.h"

#include <stdlib.h>

#include <vector>

#include <zlib.h>

namespace {

constexpr uint8_t BitDepth = 8, ColourTypeRgb = 2;
constexpr int BytesPerPixel = 3;
enum Filter : uint8_t { FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth, FilterCount };
// zlib's levels for each effort: its fastest, and its smallest.
constexpr int FastLevel = Z_BEST_SPEED, SmallLevel = Z_BEST_COMPRESSION;

// Picks whichever of a (left), b (above) and c (above left) is nearest to a + b - c; ties go to a,
// then b, an order decoders rely on. For 10, 20 and 12 the estimate is 18, the distances are 8, 2
// and 6, and b is taken.
uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row under one filter; `up` is the row above (zeros for the first).
void FilterRow(Filter filter, const uint8_t *row, const uint8_t *up, size_t bytes, uint8_t *out) {
  for (size_t i = 0; i < bytes; ++i) {
    // Neighbours are a whole pixel back, so red is predicted from red; left of the first pixel
    // counts as 0.
    int a = i >= BytesPerPixel ? row[i - BytesPerPixel] : 0, b = up[i];
    int c = i >= BytesPerPixel ? up[i - BytesPerPixel] : 0;
    uint8_t predicted = filter == FilterSub       ? uint8_t(a)
                        : filter == FilterUp      ? uint8_t(b)
                        : filter == FilterAverage ? uint8_t((a + b) / 2)
                        : filter == FilterPaeth   ? Paeth(a, b, c)
                                                  : 0;
    // Wraps modulo 256: 5 less a predicted 10 is stored as 251, and the decoder's addition wraps
    // back to 5.
    out[i] = uint8_t(row[i] - predicted);
  }
}

// The filter whose bytes for this row, read as signed, sum smallest; its
// bytes are left in `best`.
uint8_t SmallestFilter(const uint8_t *line, const uint8_t *up, std::vector<uint8_t> *trial,
                       std::vector<uint8_t> *best) {
  uint64_t best_cost = UINT64_MAX;
  uint8_t best_filter = FilterNone;
  for (uint8_t f = FilterNone; f < FilterCount; ++f) {
    FilterRow(Filter(f), line, up, trial->size(), trial->data());
    uint64_t cost = 0;
    // As a signed byte 251 is -5, so it costs 5.
    for (uint8_t v : *trial)
      cost += v < 128 ? v : 256 - v;
    // A tie keeps the earlier filter. The swap leaves old bytes in `trial`, which the next
    // FilterRow overwrites in full.
    if (cost < best_cost) best_cost = cost, best_filter = f, best->swap(*trial);
  }
  return best_filter;
}

// A zlib stream kept for the thread's next picture: setting one up costs
// about as much as deflating a small picture at the fastest level.
class Deflater {
public:
  Deflater() = default;
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;
  ~Deflater() {
    if (level_ != NoLevel) deflateEnd(&stream_);
  }

  // The whole of `in` as zlib data at `level`, as compress2 makes it.
  bool Deflate(const std::string &in, int level, std::string *out) {
    if (!Ready(level)) return false;
    // Room for the worst case, so that a single deflate call can finish the stream. The bound
    // depends on the level, hence Ready first.
    out->resize(deflateBound(&stream_, uLong(in.size())));
    stream_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    stream_.avail_in = uInt(in.size());
    stream_.next_out = reinterpret_cast<Bytef *>(out->data());
    stream_.avail_out = uInt(out->size());
    const bool whole = deflate(&stream_, Z_FINISH) == Z_STREAM_END;
    out->resize(stream_.total_out);
    return whole;
  }

private:
  static constexpr int NoLevel = -2;
  bool Ready(int level) {
    if (level_ == level) return deflateReset(&stream_) == Z_OK;
    if (level_ != NoLevel) deflateEnd(&stream_);
    stream_ = {};
    // After a failure the level stays NoLevel, so the destructor ends nothing and the next call
    // sets up afresh.
    level_ = deflateInit(&stream_, level) == Z_OK ? level : NoLevel;
    return level_ == level;
  }
  z_stream stream_{};
  int level_ = NoLevel;
};

std::string FilteredRows(const RgbImage &picture, PngRect rect, PngFilters filters) {
  const size_t bytes = size_t(rect.width) * BytesPerPixel;
  std::string out;
  out.reserve((bytes + 1) * rect.height);
  std::vector<uint8_t> zeros(bytes, 0), trial(bytes), best(bytes);
  // Zeros stand above the rectangle's first row even when the picture has a row there, since the
  // rectangle is decoded as an image of its own.
  const uint8_t *up = zeros.data();
  for (uint32_t row = 0; row < rect.height; ++row) {
    const uint8_t *line = &picture.rgb[((size_t(rect.y) + row) * picture.width + rect.x) * BytesPerPixel];
    if (filters == PngFilters::None) {
      out.push_back(char(FilterNone));
      out.append(reinterpret_cast<const char *>(line), bytes);
      continue;
    }
    out.push_back(char(SmallestFilter(line, up, &trial, &best)));
    out.append(reinterpret_cast<const char *>(best.data()), bytes);
    // Prediction uses the unfiltered row above, which is what the decoder has restored by then.
    up = line;
  }
  return out;
}

} // namespace

void PutPngU32(std::string *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(char(uint8_t(v >> shift)));
}

void PutPngChunk(std::string *out, const char *type, const std::string &data) {
  PutPngU32(out, uint32_t(data.size()));
  const size_t body_at = out->size();
  out->append(type, 4);
  out->append(data);
  // Taken after the appends, which may move the string's memory. The CRC leaves out the length.
  const auto *body = reinterpret_cast<const Bytef *>(out->data() + body_at);
  PutPngU32(out, uint32_t(crc32(0, body, uInt(out->size() - body_at))));
}

std::string PngHeaderData(uint32_t width, uint32_t height) {
  std::string header;
  PutPngU32(&header, width);
  PutPngU32(&header, height);
  header += std::string{char(BitDepth), char(ColourTypeRgb), 0, 0, 0}; // no interlace, standard methods
  return header;
}

bool DeflatedRows(const RgbImage &picture, PngRect rect, PngFilters filters, PngEffort effort, std::string *out) {
  thread_local Deflater deflater;
  return deflater.Deflate(FilteredRows(picture, rect, filters), effort == PngEffort::Fast ? FastLevel : SmallLevel,
                          out);
}
