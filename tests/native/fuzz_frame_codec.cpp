// libFuzzer target: any bytes through the worker channel's frame parser, in
// pieces the input chooses. Unless a header claims too much, the frames it
// hands on and the bytes it still holds must be exactly what went in.
#include <stddef.h>
#include <stdint.h>

#include <algorithm>

#include "frame_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  // The first byte sets the size of the pieces fed to the parser.
  const size_t piece = size_t(data[0]) + 1;
  const char *stream = reinterpret_cast<const char *>(data + 1);
  const size_t length = size - 1;
  FrameParser parser;
  std::deque<Frame> whole;
  for (size_t at = 0; at < length; at += piece)
    if (!parser.Add(stream + at, std::min(piece, length - at), &whole)) return 0;
  std::string again;
  for (const Frame &f : whole) {
    unsigned char header[FrameHeaderBytes];
    PutFrameHeader(f.kind, uint32_t(f.data.size()), header);
    again.append(reinterpret_cast<const char *>(header), FrameHeaderBytes).append(f.data);
  }
  if (again.size() + parser.pending() != length || again.compare(0, again.size(), stream, again.size()) != 0)
    __builtin_trap();
  // A request's payload, each argument ended by a NUL, splits into
  // arguments that join back into the same bytes.
  for (const Frame &f : whole)
    if (!f.data.empty() && f.data.back() == '\0' && JoinArguments(SplitArguments(f.data)) != f.data) __builtin_trap();
  return 0;
}
