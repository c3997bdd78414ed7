// The worker channel's frames carried whole over a real pipe by the reader
// both sides use (large reads).
#include <windows.h>

#include <thread>

#include "child_process.h"
#include "frame_payloads.h"
#include "test_support.h"
#include "worker_channel.h"

namespace {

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

TEST(WorkerChannel, FramesOfEverySizeCrossAPipe) {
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

} // namespace
