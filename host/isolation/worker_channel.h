// The worker channel's frames (frame_codec.h) over a Windows pipe.
#pragma once

#include <deque>
#include <vector>

#include "frame_codec.h"

// Sends one frame over a pipe, as WriteFrame writes it. False when the pipe
// is closed.
bool SendFrame(void *pipe, char kind, const void *data, uint32_t length);

// Reads a pipe in large pieces, as much as it holds at a time.
class FrameReader {
public:
  explicit FrameReader(void *pipe);
  // Waits for more bytes and appends the frames they complete to `whole`.
  // False once the pipe has closed or carried a garbled frame.
  bool Read(std::deque<Frame> *whole);
  bool garbled() const { return garbled_; }

private:
  void *pipe_;
  FrameParser parser_;
  std::vector<char> chunk_;
  bool garbled_ = false;
};
