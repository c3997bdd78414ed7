// The worker channel's frames parsed from bytes in pieces of any size, and
// a request's arguments. No Windows: this runs natively too.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "frame_codec.h"
#include "frame_payloads.h"

namespace {

// The header becomes a string by its length, not up to a terminator, so the zero bytes in it
// survive.
std::string Encoded(char kind, const std::string &payload) {
  unsigned char header[FrameHeaderBytes];
  PutFrameHeader(kind, uint32_t(payload.size()), header);
  return std::string(reinterpret_cast<char *>(header), sizeof header) + payload;
}

TEST(FrameParser, TakesBytesInPiecesOfAnySize) {
  // Two of the frames carry no payload, at the start and between others, so the parser has to hand
  // on such a frame once its header is complete.
  const std::string stream = Encoded('A', "") + Encoded('R', Payload(300)) + Encoded('A', "") + Encoded('X', "x");
  for (size_t piece : {size_t(1), size_t(2), size_t(5), size_t(7), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    FrameParser parser;
    std::deque<Frame> whole;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(parser.Add(stream.data() + at, std::min(piece, stream.size() - at), &whole));
    ASSERT_EQ(whole.size(), 4u);
    EXPECT_EQ(whole[0].kind, 'A');
    EXPECT_EQ(whole[0].data, "");
    EXPECT_EQ(whole[1].data, Payload(300));
    EXPECT_EQ(whole[2].data, "");
    EXPECT_EQ(whole[3].data, "x");
    EXPECT_EQ(parser.pending(), 0u);
  }
}

TEST(FrameParser, EveryPayloadSizeRoundTrips) {
  std::string stream;
  // The kind comes from the stream's length before the frame is added, so the first is 'a' and
  // later ones vary.
  for (size_t n : PayloadSizes)
    stream += Encoded(char('a' + stream.size() % 26), Payload(n));
  // Pieces smaller than a header, round the one-write limit, and all at once.
  for (size_t piece : {size_t(3), size_t(4096), size_t(4101), stream.size()}) {
    SCOPED_TRACE("pieces of " + std::to_string(piece));
    FrameParser parser;
    std::deque<Frame> whole;
    for (size_t at = 0; at < stream.size(); at += piece)
      ASSERT_TRUE(parser.Add(stream.data() + at, std::min(piece, stream.size() - at), &whole));
    ASSERT_EQ(whole.size(), std::size(PayloadSizes));
    // Encoding the parsed frames again and comparing whole streams checks kind, length, bytes and
    // order in one go. EXPECT_TRUE on == keeps a mismatch from printing over a megabyte.
    std::string again;
    for (const Frame &f : whole)
      again += Encoded(f.kind, f.data);
    EXPECT_TRUE(again == stream);
    EXPECT_EQ(parser.pending(), 0u);
  }
}

TEST(FrameParser, AnOversizedFrameGarblesTheRest) {
  unsigned char huge[FrameHeaderBytes];
  // The header announces one byte more than the limit and that payload never follows, so the
  // refusal has to come from the length alone.
  PutFrameHeader('R', MaxFrameBytes + 1, huge);
  const std::string stream =
      Encoded('A', "GaugeInstall") + std::string(reinterpret_cast<char *>(huge), sizeof huge) + Encoded('R', "after");
  FrameParser parser;
  std::deque<Frame> whole;
  EXPECT_FALSE(parser.Add(stream.data(), stream.size(), &whole));
  ASSERT_EQ(whole.size(), 1u) << "the frames before it are still handed on";
  EXPECT_EQ(whole[0].data, "GaugeInstall");
  // These bytes are the valid header of the stream's first frame: once Add has failed, the parser
  // refuses good input too.
  EXPECT_FALSE(parser.Add(stream.data(), FrameHeaderBytes, &whole)) << "and nothing after it";
  EXPECT_EQ(whole.size(), 1u);
}

TEST(FrameParser, AFrameOfTheLargestSizeIsTaken) {
  unsigned char largest[FrameHeaderBytes];
  PutFrameHeader('R', MaxFrameBytes, largest);
  FrameParser parser;
  std::deque<Frame> whole;
  EXPECT_TRUE(parser.Add(reinterpret_cast<char *>(largest), sizeof largest, &whole));
  const std::string part = Payload(4096);
  EXPECT_TRUE(parser.Add(part.data(), part.size(), &whole)) << "its payload is still taken";
  EXPECT_TRUE(whole.empty());
  // pending counts the header as well as the payload bytes received so far.
  EXPECT_EQ(parser.pending(), FrameHeaderBytes + part.size());
}

// What WriteFrame writes, as the writes it made.
struct WrittenChannel {
  std::vector<std::string> writes;
  static bool Write(void *channel, const void *data, size_t n) {
    // Each call is kept as its own copied entry, so a test can count the writes and join them
    // afterwards.
    static_cast<WrittenChannel *>(channel)->writes.emplace_back(static_cast<const char *>(data), n);
    return true;
  }
};

TEST(FrameParser, WrittenFramesArriveIntact) {
  // Every size round the one-write limit, up to where the header and the
  // payload together no longer fit the buffer of one write.
  for (uint32_t n = OneWriteBytes - 5; n <= OneWriteBytes + FrameHeaderBytes; ++n) {
    SCOPED_TRACE(std::to_string(n) + " payload bytes");
    const std::string payload = Payload(n);
    WrittenChannel channel;
    ASSERT_TRUE(WriteFrame(WrittenChannel::Write, &channel, 'R', payload.data(), n));
    // The limit counts the payload alone: with OneWriteBytes of it, header and payload still go
    // out together, and one byte more takes a second write.
    EXPECT_EQ(channel.writes.size(), n <= OneWriteBytes ? 1u : 2u);
    std::string stream;
    for (const std::string &w : channel.writes)
      stream += w;
    EXPECT_TRUE(stream == Encoded('R', payload));
  }
  // The lambda refuses the write, and WriteFrame must return that failure to its caller.
  WrittenChannel closed;
  EXPECT_FALSE(WriteFrame([](void *, const void *, size_t) { return false; }, &closed, 'R', "x", 1));
}

TEST(FrameParser, ArgumentsRoundTrip) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"render", "Z:\\m.gau", "73:4063000000000000"}, {"info", ""}, {"x"}}) {
    // The empty last argument of {"info", ""} must come back as an element, so splitting may not
    // drop it.
    EXPECT_EQ(SplitArguments(JoinArguments(args)), args);
  }
}

} // namespace
