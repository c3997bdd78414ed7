// The renderer on a native 32-bit host draws, pixel for pixel, what the
// cross-built gaugehost drew into the contact sheet that `make` writes.
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

#include <memory>

#include "native_gauge.h"
#include "reference.h"
#include "renderer.h"

namespace {

// How `gaugehost sheet` lays out its frames.
constexpr int SheetMargin = 16, SheetGap = 12, SheetLabelHeight = 24, SheetRadarZoom = 2;
constexpr double FeetPerMetre = 3.2808;

struct DecodedPng {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t, void (*)(void *)> rgb{nullptr, stbi_image_free};
  Rgb8 at(int x, int y) const {
    const uint8_t *p = rgb.get() + (size_t(y) * width + x) * 3;
    return {p[0], p[1], p[2]};
  }
};

NativeGauge ReadShipped(const char *stem) {
  std::vector<uint8_t> file;
  std::string error;
  NativeGauge g;
  EXPECT_TRUE(ReadFileBytes(std::string(GAUGE_DIST_DIR) + "/" + stem + ".gau", &file, &error)) << error;
  EXPECT_TRUE(ReadNativeGauge(std::move(file), &g, &error)) << error;
  return g;
}

// Counts the pixels of `frame` that differ from the sheet's, the frame's
// top-left at (left, top) and each of its pixels `zoom` sheet pixels wide.
int Differences(const RgbImage &frame, const DecodedPng &sheet, int left, int top, int zoom) {
  int differ = 0;
  for (int y = 0; y < frame.height * zoom; ++y)
    for (int x = 0; x < frame.width * zoom; ++x)
      differ += !(frame.at(x / zoom, y / zoom) == sheet.at(left + x, top + y));
  return differ;
}

TEST(NativeDrawing, FramesEqualTheContactSheet) {
  DecodedPng sheet;
  int channels = 0;
  sheet.rgb.reset(stbi_load(GAUGE_DIST_DIR "/contact_sheet.png", &sheet.width, &sheet.height, &channels, 3));
  ASSERT_TRUE(sheet.rgb) << "dist/contact_sheet.png, which make writes";
  NativeGauge radar = ReadShipped("Brennox_Height"), aoa = ReadShipped("Tessik_Incidence");
  ASSERT_EQ(radar.tree.elements.size(), 2u);
  ASSERT_EQ(aoa.tree.elements.size(), 2u);
  std::string error;
  int x = SheetMargin, radar_height = 0;
  for (int feet : {0, 100, 200, 500, 1000, 2000, 5000}) {
    // The drives the radar's callbacks return: 1 for x, the bar's travel for y.
    const double travel = reference::RadarTravel(reference::RadarHeight(feet / FeetPerMetre, 0));
    RgbImage frame;
    ASSERT_TRUE(RenderGauge(radar.tree, radar.bitmaps, {{}, {.x = 1, .y = travel}}, &frame, &error)) << error;
    EXPECT_EQ(Differences(frame, sheet, x, SheetMargin, SheetRadarZoom), 0) << feet << " ft";
    x += frame.width * SheetRadarZoom + SheetGap;
    radar_height = frame.height * SheetRadarZoom;
  }
  const struct {
    double drive, gate;
  } needles[] = {{12000, 0}, {8000, 60}, {11000, 60}, {14965, 60}, {20000, 60}, {26400, 60}};
  x = SheetMargin;
  const int top = SheetMargin + radar_height + SheetLabelHeight + SheetMargin;
  for (const auto &n : needles) {
    RgbImage frame;
    const double drive = reference::AoaDrive(n.drive, n.gate);
    ASSERT_TRUE(RenderGauge(aoa.tree, aoa.bitmaps, {{}, {.needle = drive}}, &frame, &error)) << error;
    EXPECT_EQ(Differences(frame, sheet, x, top, 1), 0) << "needle at " << n.drive << ", gate " << n.gate;
    x += frame.width + SheetGap;
  }
}

// What EncodePng writes decodes to the very pixels drawn.
TEST(NativeDrawing, PngHoldsThePixelsDrawn) {
  NativeGauge aoa = ReadShipped("Tessik_Incidence");
  ASSERT_EQ(aoa.tree.elements.size(), 2u);
  RgbImage frame;
  std::string error, png;
  ASSERT_TRUE(RenderGauge(aoa.tree, aoa.bitmaps, {{}, {.needle = 14965}}, &frame, &error)) << error;
  ASSERT_TRUE(EncodePng(frame, &png));
  DecodedPng decoded;
  int channels = 0;
  decoded.rgb.reset(stbi_load_from_memory(reinterpret_cast<const stbi_uc *>(png.data()), int(png.size()),
                                          &decoded.width, &decoded.height, &channels, 3));
  ASSERT_TRUE(decoded.rgb);
  ASSERT_EQ(decoded.width, frame.width);
  ASSERT_EQ(decoded.height, frame.height);
  EXPECT_EQ(Differences(frame, decoded, 0, 0, 1), 0);
}

} // namespace

// A label may hold any letter (a gauge's name): what the font lacks is
// drawn as '?', never looked up past the font's table.
TEST(Drawing, LettersBeyondTheFontDrawAsQuestionMarks) {
  const struct {
    const char *text, *drawn;
  } cases[] = {
      {"Radi\xC3\xB6 Altimeter", "Radi? Altimeter"},
      {"\xE2\x82\xAC 5", "? 5"},
      {"\xF0\x9D\x94\x8A", "?"},
      {"a\x1B"
       "b\x7F",
       "a?b?"},
      {"two\nlines", "two\nlines"},
  };
  constexpr int Width = 120, Height = 30, Left = 2, Top = 2, Scale = 1;
  constexpr Rgb8 White = {255, 255, 255};
  for (const auto &c : cases) {
    RgbImage text(Width, Height), drawn(Width, Height);
    text.PrintText(Left, Top, c.text, White, Scale);
    drawn.PrintText(Left, Top, c.drawn, White, Scale);
    EXPECT_EQ(text.rgb, drawn.rgb) << c.drawn;
    EXPECT_EQ(RgbImage::TextWidth(c.text, Scale), RgbImage::TextWidth(c.drawn, Scale)) << c.drawn;
  }
}
