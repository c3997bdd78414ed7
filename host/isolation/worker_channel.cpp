/*
 * Writes frames to a pipe and reads them back in large chunks, leaving the frame layout to
 * WriteFrame and the parser.
 */
#include "worker_channel.h"

#include <windows.h>

#include <cstring>

namespace {

// What one read of either side takes at most.
constexpr size_t ReadChunkBytes = 1u << 20;

bool WriteAll(void *h, const void *data, size_t n) {
  auto *p = static_cast<const char *>(data);
  while (n) {
    DWORD put = 0;
    // A write may take only part of the data, so the loop goes on after the `put` bytes taken; a
    // write that takes none counts as a failure.
    if (!WriteFile(h, p, DWORD(n), &put, nullptr) || !put) return false;
    p += put, n -= put;
  }
  return true;
}

} // namespace

bool SendFrame(void *pipe, char kind, const void *data, uint32_t length) {
  return WriteFrame(WriteAll, pipe, kind, data, length);
}

FrameReader::FrameReader(void *pipe) : pipe_(pipe), chunk_(ReadChunkBytes) {}

bool FrameReader::Read(std::deque<Frame> *whole) {
  DWORD got = 0;
  if (!ReadFile(pipe_, chunk_.data(), DWORD(chunk_.size()), &got, nullptr) || !got) return false;
  garbled_ = !parser_.Add(chunk_.data(), got, whole);
  return !garbled_;
}
