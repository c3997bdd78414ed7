/*
 * Frames messages as bytes for sending and cuts an arriving byte stream back into frames, whatever
 * pieces it comes in. The length in each header is the only sign of where the next frame begins,
 * so one that is too large cannot be skipped and stops the parser for good. Argument lists travel
 * inside a payload, joined and split at NULs.
 */
#include "frame_codec.h"

#include <string.h>

void PutFrameHeader(char kind, uint32_t length, unsigned char out[FrameHeaderBytes]) {
  out[0] = static_cast<unsigned char>(kind);
  for (size_t i = 0; i < 4; ++i)
    out[1 + i] = static_cast<unsigned char>(length >> (8 * i));
}

uint32_t FrameLength(const unsigned char header[FrameHeaderBytes]) {
  // The top byte is widened first: as a promoted int, a byte of 0x80 or more shifted by 24 would
  // run into the sign bit.
  return header[1] | header[2] << 8 | header[3] << 16 | uint32_t(header[4]) << 24;
}

bool WriteFrame(ChannelWrite write, void *channel, char kind, const void *data, uint32_t length) {
  unsigned char frame[FrameHeaderBytes + OneWriteBytes];
  PutFrameHeader(kind, length, frame);
  if (length <= OneWriteBytes) {
    if (length) memcpy(frame + FrameHeaderBytes, data, length);
    return write(channel, frame, FrameHeaderBytes + length);
  }
  return write(channel, frame, FrameHeaderBytes) && write(channel, data, length);
}

bool FrameParser::Add(const char *data, size_t n, std::deque<Frame> *whole) {
  if (garbled_) return false;
  pending_.insert(pending_.end(), data, data + n);
  // Pointers, not indices: a frame with no payload at the very end has its
  // payload one past the last byte held.
  const char *at = pending_.data(), *end = pending_.data() + pending_.size();
  while (size_t(end - at) >= FrameHeaderBytes) {
    const auto *header = reinterpret_cast<const unsigned char *>(at);
    const uint32_t length = FrameLength(header);
    if (length > MaxFrameBytes) {
      garbled_ = true;
      break;
    }
    // With a header claiming 10 bytes and 12 bytes held, only 7 are payload, so all 12 wait for
    // the next call.
    if (size_t(end - at) - FrameHeaderBytes < length) break;
    whole->push_back({char(header[0]), std::string(at + FrameHeaderBytes, length)});
    at += FrameHeaderBytes + length;
  }
  // Erased once, after the loop, because erasing moves the bytes that `at` and `end` point to.
  pending_.erase(pending_.begin(), pending_.begin() + (at - pending_.data()));
  return !garbled_;
}

std::string JoinArguments(const std::vector<std::string> &args) {
  std::string payload;
  for (const std::string &a : args)
    payload += a, payload += '\0';
  return payload;
}

std::vector<std::string> SplitArguments(const std::string &payload) {
  std::vector<std::string> args;
  for (size_t at = 0; at < payload.size();) {
    size_t end = payload.find('\0', at);
    // A last argument without its NUL is still taken.
    if (end == std::string::npos) end = payload.size();
    args.push_back(payload.substr(at, end - at));
    at = end + 1;
  }
  return args;
}
