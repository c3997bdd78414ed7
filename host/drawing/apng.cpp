#include "apng.h"

#include <algorithm>

#include "png_chunks.h"

namespace {

constexpr uint32_t LoopForEver = 0;
constexpr uint8_t DisposeNone = 0, BlendSource = 0;
// A frame's delay is ticks/fps, and each of the two is 16 bits.
constexpr uint32_t MaxTicks = 0xFFFF;
constexpr int BytesPerPixel = 3;

void PutU16(std::string *out, uint32_t v) {
  out->push_back(char(uint8_t(v >> 8)));
  out->push_back(char(uint8_t(v)));
}

} // namespace

ApngEncoder::ApngEncoder(uint32_t fps) : fps_(std::clamp<uint32_t>(fps, 1, MaxFps)) {}

void ApngEncoder::Store(const RgbImage &picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height) {
  Frame frame{x, y, width, height, {}, 1};
  // A file kept: every row under its best filter, deflated as small as zlib can.
  if (!DeflatedRows(picture, {x, y, width, height}, PngFilters::Smallest, PngEffort::Small, &frame.deflated))
    failed_ = true;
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
  out->append(PngSignature, PngSignatureBytes);
  PutPngChunk(out, "IHDR", PngHeaderData(uint32_t(last_.width), uint32_t(last_.height)));
  std::string control;
  PutPngU32(&control, uint32_t(frames_.size()));
  PutPngU32(&control, LoopForEver);
  PutPngChunk(out, "acTL", control);
  uint32_t sequence = 0;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const Frame &f = frames_[i];
    std::string frame_control;
    PutPngU32(&frame_control, sequence++);
    for (uint32_t v : {f.width, f.height, f.x, f.y})
      PutPngU32(&frame_control, v);
    PutU16(&frame_control, f.ticks);
    PutU16(&frame_control, fps_);
    frame_control += std::string{char(DisposeNone), char(BlendSource)};
    PutPngChunk(out, "fcTL", frame_control);
    if (i == 0) {
      PutPngChunk(out, "IDAT", f.deflated);
      continue;
    }
    std::string data;
    PutPngU32(&data, sequence++);
    PutPngChunk(out, "fdAT", data + f.deflated);
  }
  PutPngChunk(out, "IEND", "");
  return true;
}
