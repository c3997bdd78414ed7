// The frames of the worker channel (module_worker.h), as bytes: no Windows
// in here, so that the codec builds and is fuzzed natively too.
//
// A frame is one byte of kind, a 32-bit little-endian length, then that
// many bytes. A request's payload is its arguments, each ended by a NUL.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

constexpr size_t FrameHeaderBytes = 5;
// The largest payload either side accepts; a longer one garbles the channel.
constexpr uint32_t MaxFrameBytes = 256u << 20;

struct Frame {
  char kind = 0;    // what the frame carries (module_worker.cpp names the kinds)
  std::string data; // its payload
};

// Frames up to this many payload bytes go out in one write.
constexpr uint32_t OneWriteBytes = 4096;

// Writes the header of a frame of `kind` with `length` payload bytes.
void PutFrameHeader(char kind, uint32_t length, unsigned char out[FrameHeaderBytes]);

// Writes all `n` bytes to `channel`; false when it is closed.
using ChannelWrite = bool (*)(void *channel, const void *data, size_t n);
// Sends one frame through `write`: one of at most OneWriteBytes of payload
// in a single write (writes are costly on a pipe), from a buffer on the
// calling thread's stack; a larger one as its header, then its payload.
// No heap is used. False when a write fails.
bool WriteFrame(ChannelWrite write, void *channel, char kind, const void *data, uint32_t length);
// The payload length a header gives.
uint32_t FrameLength(const unsigned char header[FrameHeaderBytes]);

// Collects the bytes of a channel as they arrive, in pieces of any size,
// and hands on every whole frame.
class FrameParser {
public:
  // Adds `n` bytes and appends the frames they complete to `whole`. False
  // once a header claims more than MaxFrameBytes: the channel is garbled,
  // and nothing after it is read.
  bool Add(const char *data, size_t n, std::deque<Frame> *whole);
  // Bytes of a frame not yet whole.
  size_t pending() const { return pending_.size(); }

private:
  std::vector<char> pending_;
  bool garbled_ = false;
};

// A request's arguments as one payload, and back again.
std::string JoinArguments(const std::vector<std::string> &args);
std::vector<std::string> SplitArguments(const std::string &payload);
