#include "apng.h"

#include <stdlib.h>

#include <algorithm>

#include <zlib.h>

namespace {

constexpr char Signature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t SignatureBytes = 8;
constexpr uint8_t BitDepth = 8, ColourTypeRgb = 2;
constexpr int BytesPerPixel = 3;
constexpr uint32_t LoopForEver = 0;
constexpr uint8_t DisposeNone = 0, BlendSource = 0;
// A frame's delay is ticks/fps, and each of the two is 16 bits.
constexpr uint32_t MaxTicks = 0xFFFF;
enum Filter : uint8_t { FilterNone, FilterSub, FilterUp, FilterAverage, FilterPaeth, FilterCount };

void PutU32(std::string *out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out->push_back(char(uint8_t(v >> shift)));
}
void PutU16(std::string *out, uint32_t v) {
  out->push_back(char(uint8_t(v >> 8)));
  out->push_back(char(uint8_t(v)));
}

// A chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::string *out, const char *type, const std::string &data) {
  PutU32(out, uint32_t(data.size()));
  std::string body = std::string(type, 4) + data;
  out->append(body);
  PutU32(out, uint32_t(crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()))));
}

uint8_t Paeth(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// One row under one filter; `up` is the row above (zeros for the first).
void FilterRow(Filter filter, const uint8_t *row, const uint8_t *up, size_t bytes, uint8_t *out) {
  for (size_t i = 0; i < bytes; ++i) {
    int a = i >= BytesPerPixel ? row[i - BytesPerPixel] : 0, b = up[i];
    int c = i >= BytesPerPixel ? up[i - BytesPerPixel] : 0;
    uint8_t predicted = filter == FilterSub       ? uint8_t(a)
                        : filter == FilterUp      ? uint8_t(b)
                        : filter == FilterAverage ? uint8_t((a + b) / 2)
                        : filter == FilterPaeth   ? Paeth(a, b, c)
                                                  : 0;
    out[i] = uint8_t(row[i] - predicted);
  }
}

// The rectangle's rows, each under the filter whose bytes, read as signed,
// sum smallest (the usual heuristic), with the filter byte before each.
std::string FilteredRows(const RgbImage &picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  size_t bytes = size_t(width) * BytesPerPixel;
  std::string out;
  out.reserve((bytes + 1) * height);
  std::vector<uint8_t> zeros(bytes, 0), trial(bytes), best(bytes);
  const uint8_t *up = zeros.data();
  for (uint32_t row = 0; row < height; ++row) {
    const uint8_t *line = &picture.rgb[((size_t(y) + row) * picture.width + x) * BytesPerPixel];
    uint64_t best_cost = UINT64_MAX;
    uint8_t best_filter = FilterNone;
    for (uint8_t f = FilterNone; f < FilterCount; ++f) {
      FilterRow(Filter(f), line, up, bytes, trial.data());
      uint64_t cost = 0;
      for (uint8_t v : trial)
        cost += v < 128 ? v : 256 - v;
      if (cost < best_cost) best_cost = cost, best_filter = f, best.swap(trial);
    }
    out.push_back(char(best_filter));
    out.append(reinterpret_cast<const char *>(best.data()), bytes);
    up = line;
  }
  return out;
}

bool Deflate(const std::string &in, std::string *out) {
  uLongf size = compressBound(uLong(in.size()));
  out->resize(size);
  if (compress2(reinterpret_cast<Bytef *>(&(*out)[0]), &size, reinterpret_cast<const Bytef *>(in.data()),
                uLong(in.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  out->resize(size);
  return true;
}

} // namespace

ApngEncoder::ApngEncoder(uint32_t fps) : fps_(std::clamp<uint32_t>(fps, 1, MaxFps)) {}

void ApngEncoder::Store(const RgbImage &picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Frame frame{x, y, width, height, {}, 1};
  if (!Deflate(FilteredRows(picture, x, y, width, height), &frame.deflated)) failed_ = true;
  frames_.push_back(std::move(frame));
}

bool ApngEncoder::Add(const RgbImage &picture) {
  if (pictures_ && (picture.width != last_.width || picture.height != last_.height)) return false;
  if (picture.width <= 0 || picture.height <= 0) return false;
  ++pictures_;
  if (pictures_ == 1) {
    last_ = picture;
    Store(picture, 0, 0, uint32_t(picture.width), uint32_t(picture.height));
    return true;
  }
  // The smallest rectangle that holds every pixel that changed.
  int x0 = picture.width, y0 = picture.height, x1 = -1, y1 = -1;
  for (int y = 0; y < picture.height; ++y) {
    const uint8_t *now = &picture.rgb[size_t(y) * picture.width * BytesPerPixel];
    const uint8_t *before = &last_.rgb[size_t(y) * picture.width * BytesPerPixel];
    for (int x = 0; x < picture.width; ++x, now += BytesPerPixel, before += BytesPerPixel) {
      if (now[0] == before[0] && now[1] == before[1] && now[2] == before[2]) continue;
      x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
  }
  // Unchanged: the last frame stays up a tick longer, while its delay fits;
  // past that, one unchanged pixel starts a frame of its own.
  if (x1 < 0 && frames_.back().ticks < MaxTicks) {
    ++frames_.back().ticks;
    return true;
  }
  if (x1 < 0) x0 = x1 = y0 = y1 = 0;
  last_ = picture;
  Store(picture, uint32_t(x0), uint32_t(y0), uint32_t(x1 - x0 + 1), uint32_t(y1 - y0 + 1));
  return true;
}

bool ApngEncoder::Finish(std::string *out) const {
  out->clear();
  if (frames_.empty() || failed_) return false;
  out->append(Signature, SignatureBytes);
  std::string header;
  PutU32(&header, uint32_t(last_.width));
  PutU32(&header, uint32_t(last_.height));
  header += std::string{char(BitDepth), char(ColourTypeRgb), 0, 0, 0};
  PutChunk(out, "IHDR", header);
  std::string control;
  PutU32(&control, uint32_t(frames_.size()));
  PutU32(&control, LoopForEver);
  PutChunk(out, "acTL", control);
  uint32_t sequence = 0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const Frame &f = frames_[i];
    std::string frame_control;
    PutU32(&frame_control, sequence++);
    for (uint32_t v : {f.width, f.height, f.x, f.y})
      PutU32(&frame_control, v);
    PutU16(&frame_control, f.ticks);
    PutU16(&frame_control, fps_);
    frame_control += std::string{char(DisposeNone), char(BlendSource)};
    PutChunk(out, "fcTL", frame_control);
    if (i == 0) {
      PutChunk(out, "IDAT", f.deflated);
      continue;
    }
    std::string data;
    PutU32(&data, sequence++);
    PutChunk(out, "fdAT", data + f.deflated);
  }
  PutChunk(out, "IEND", "");
  return true;
}
