// The worker channel's frames: parsed from bytes in pieces of any size, and
// carried whole over a real pipe by both readers, the child's (one frame at
// a time) and the parent's (large reads).
#include <windows.h>

#include <thread>

#include "child_process.h"
#include "test_support.h"
#include "worker_channel.h"

namespace {

// Payloads round the one-write limit of a frame (4096 bytes), the empty
// one, and one of a rendered frame's size.
const size_t PayloadSizes[] = {0, 1, 4091, 4092, 4093, 4094, 4095, 4096, 4097, 1u << 20};

std::string Payload(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i)
    s[i] = char(i * 131 + n);
  return s;
}

// Every payload size, each as its own frame, written by a thread of its own
// so that a frame larger than the pipe's buffer crosses too.
std::thread Writer(HANDLE pipe) {
  return std::thread([pipe] {
    char kind = 'a';
    for (size_t n : PayloadSizes) {
      const std::string p = Payload(n);
      EXPECT_TRUE(SendFrame(pipe, kind++, p.data(), uint32_t(p.size()))) << n;
    }
    CloseHandle(pipe);
  });
}

void ExpectAllSizes(const std::vector<Frame> &frames) {
  ASSERT_EQ(frames.size(), std::size(PayloadSizes));
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].kind, char('a' + i));
    EXPECT_TRUE(frames[i].data == Payload(PayloadSizes[i])) << "payload of " << PayloadSizes[i] << " bytes";
  }
}

TEST(WorkerChannel, FramesOfEverySizeCrossAPipeToTheChild) {
  void *read_end, *write_end;
  ASSERT_TRUE(CreatePrivatePipe(&read_end, &write_end));
  std::thread writer = Writer(write_end);
  std::vector<Frame> frames;
  for (Frame f; ReadFrame(read_end, &f);)
    frames.push_back(f);
  writer.join();
  CloseHandle(read_end);
  ExpectAllSizes(frames);
}

TEST(WorkerChannel, FramesOfEverySizeCrossAPipeToTheParent) {
  void *read_end, *write_end;
  ASSERT_TRUE(CreatePrivatePipe(&read_end, &write_end));
  std::thread writer = Writer(write_end);
  FrameReader reader(read_end);
  std::deque<Frame> whole;
  while (reader.Read(&whole)) {
  }
  writer.join();
  CloseHandle(read_end);
  EXPECT_FALSE(reader.garbled());
  ExpectAllSizes({whole.begin(), whole.end()});
}

std::string Encoded(char kind, const std::string &payload) {
  unsigned char header[FrameHeaderBytes];
  PutFrameHeader(kind, uint32_t(payload.size()), header);
  return std::string(reinterpret_cast<char *>(header), sizeof header) + payload;
}

TEST(FrameParser, TakesBytesInPiecesOfAnySize) {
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

TEST(FrameParser, AnOversizedFrameGarblesTheRest) {
  unsigned char huge[FrameHeaderBytes];
  PutFrameHeader('R', MaxFrameBytes + 1, huge);
  const std::string stream =
      Encoded('A', "GaugeInstall") + std::string(reinterpret_cast<char *>(huge), sizeof huge) + Encoded('R', "after");
  FrameParser parser;
  std::deque<Frame> whole;
  EXPECT_FALSE(parser.Add(stream.data(), stream.size(), &whole));
  ASSERT_EQ(whole.size(), 1u) << "the frames before it are still handed on";
  EXPECT_EQ(whole[0].data, "GaugeInstall");
  EXPECT_FALSE(parser.Add(stream.data(), FrameHeaderBytes, &whole)) << "and nothing after it";
  EXPECT_EQ(whole.size(), 1u);
}

TEST(FrameParser, ArgumentsRoundTrip) {
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"render", "Z:\\m.gau", "73:4063000000000000"}, {"info", ""}, {"x"}}) {
    EXPECT_EQ(SplitArguments(JoinArguments(args)), args);
  }
}

} // namespace
