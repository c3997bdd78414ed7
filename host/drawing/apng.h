// Animated PNG (APNG): pictures of one size played one after another at a
// fixed rate, looping for ever, in a file that any PNG reader shows as its
// first picture.
//
// The first picture is the file's image; each later one is stored as the
// rectangle in which it differs from the one before (drawn over it), and a
// picture equal to the one before lengthens that one's time instead. The
// same pictures always give the same bytes.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "image.h"

class ApngEncoder {
public:
  // Pictures are shown `fps` a second (1 to MaxFps; browsers show frames
  // shorter than 20 ms more slowly).
  static constexpr uint32_t MaxFps = 50;
  explicit ApngEncoder(uint32_t fps);

  // Adds the next picture; false when its size is not the first one's.
  bool Add(const RgbImage &picture);
  // Pictures added so far (equal neighbours counted one by one).
  uint32_t pictures() const { return pictures_; }
  // The whole file; false when no picture was added or zlib failed.
  bool Finish(std::string *out) const;

private:
  // One stored frame: its rectangle, its rows filtered and deflated, and
  // how many ticks of 1/fps s it is shown.
  struct Frame {
    uint32_t x, y, width, height;
    std::string deflated;
    uint32_t ticks;
  };
  void Store(const RgbImage &picture, uint32_t x, uint32_t y, uint32_t width, uint32_t height);

  uint32_t fps_;
  uint32_t pictures_ = 0;
  bool failed_ = false;
  RgbImage last_;
  std::vector<Frame> frames_;
};
