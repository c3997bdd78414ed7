// Tests of the drawing tools on their own: the BMP form, coverage, and text
// fitted to exact ink boxes. The bitmaps themselves are measured from the
// built modules' resources by the module tests.
#include <cmath>
#include <stdexcept>

#include <gtest/gtest.h>

#include "coverage.h"
#include "indexed_image.h"
#include "text.h"

namespace {

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(Bmp, HeaderPaletteAndPaddedBottomUpRows) {
  IndexedImage image(5, 3, 0);
  image.at(0, 0) = 7; // top-left
  image.at(4, 2) = 9; // bottom-right
  image.palette[7] = {1, 2, 3};
  std::vector<uint8_t> bmp = EncodeBmp(image);
  const size_t pixels_at = 14 + 40 + 1024;
  ASSERT_EQ(bmp.size(), pixels_at + 8 * 3); // 5-pixel rows padded to 8 bytes
  EXPECT_EQ(U32(bmp, 2), bmp.size());
  EXPECT_EQ(U32(bmp, 10), pixels_at);
  EXPECT_EQ(U32(bmp, 14), 40u);
  EXPECT_EQ(U32(bmp, 18), 5u);
  EXPECT_EQ(U32(bmp, 22), 3u); // positive height: bottom-up
  EXPECT_EQ(U32(bmp, 26), 1u | 8u << 16);
  EXPECT_EQ(U32(bmp, 30), 0u);
  EXPECT_EQ(U32(bmp, 34), 24u);
  EXPECT_EQ(U32(bmp, 38), 2834u);
  EXPECT_EQ(U32(bmp, 42), 2834u);
  EXPECT_EQ(U32(bmp, 46), 256u);
  EXPECT_EQ(U32(bmp, 50), 256u);
  EXPECT_EQ(U32(bmp, 54 + 7 * 4), 3u | 2u << 8 | 1u << 16); // blue, green, red, 0
  EXPECT_EQ(bmp[pixels_at + 4], 9);                         // first stored row is the bottom row
  EXPECT_EQ(bmp[pixels_at + 16], 7);                        // last stored row is the top row
  EXPECT_EQ(bmp[pixels_at + 5], 0);                         // padding
}

TEST(Coverage, ShapesCoverTheirArea) {
  Coverage square(10, 10);
  FillConvexPolygon(square, {{2, 2}, {6, 2}, {6, 5}, {2, 5}});
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(square.at(x, y), (x >= 2 && x < 6 && y >= 2 && y < 5) ? 1.0f : 0.0f);

  Coverage disc(40, 40);
  FillDisc(disc, 20, 20, 15);
  double area = 0;
  for (float v : disc.value)
    area += v;
  EXPECT_NEAR(area, 3.14159265 * 15 * 15, 2.0);
  EXPECT_EQ(disc.at(20, 20), 1.0f);
  EXPECT_EQ(disc.at(0, 0), 0.0f);

  Coverage ring(40, 40);
  FillRing(ring, 20, 20, 10, 12);
  EXPECT_EQ(ring.at(20, 20), 0.0f);
  EXPECT_EQ(ring.at(20 + 10, 20), 1.0f); // pixel [30, 31) lies within 10..12
}

class TextFitTest : public ::testing::Test {
protected:
  TextRasteriser font{GAUGE_ART_FONT};
};

TEST_F(TextFitTest, ExactFitFillsTheBox) {
  const struct {
    const char *text;
    PixelBox box;
  } cases[] = {
      {"0", {31, 143, 48, 169}},       {"10", {112, 221, 148, 248}},   {"40", {60, 45, 97, 71}},
      {"ANGLE OF", {88, 75, 194, 90}}, {"ATTACK", {99, 94, 184, 109}}, {"7", {2, 2, 9, 14}},
  };
  for (const auto &c : cases) {
    Coverage map = font.Render(c.text, c.box, TextFit::Exact, 278, 278);
    EXPECT_EQ(InkBox(map), c.box) << c.text;
    float peak = 0;
    for (float v : map.value)
      peak = std::max(peak, v);
    EXPECT_EQ(peak, 1.0f) << c.text << " has solid strokes";
  }
}

TEST_F(TextFitTest, HeightFitFillsTheRowsAndStaysInTheColumns) {
  for (const char *digit : {"0", "1", "2", "5"}) {
    PixelBox box{18, 130, 33, 151};
    PixelBox ink = InkBox(font.Render(digit, box, TextFit::HeightCentred, 80, 280));
    EXPECT_EQ(ink.top, box.top) << digit;
    EXPECT_EQ(ink.bottom, box.bottom) << digit;
    EXPECT_GE(ink.left, box.left) << digit;
    EXPECT_LE(ink.right, box.right) << digit;
    // Centred: the margins differ by at most one column.
    EXPECT_LE(std::abs((ink.left - box.left) - (box.right - ink.right)), 1) << digit;
  }
}

TEST_F(TextFitTest, MissingFontIsAnError) { EXPECT_THROW(TextRasteriser("/nonexistent/font.ttf"), std::runtime_error); }

} // namespace
