// gauge_png_bitmap run as a build runs it, on images the test draws and
// writes as PNG: exact conversions read back by an independent decoder, the
// transparency rules, colour reduction, bitmaps taken as they are, and a
// table of inputs it refuses, each with its one line and no output.
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include "palette_reduction.h"
#include "tool_run.h"

namespace fs = std::filesystem;

namespace {

// Four bytes in the order stb_image_write expects for four channels, so a vector of these is
// passed to it directly with a row stride of width * 4.
struct Pixel {
  uint8_t r, g, b, a;
};

struct Picture {
  int width, height;
  std::vector<Pixel> pixels; // row 0 at the top
  Pixel &at(int x, int y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

constexpr Pixel Clear{0, 0, 0, 0};

// `width` x `height` of distinct opaque colours, `count` of them in turn.
Picture Distinct(int width, int height, int count) {
  // Green tells colours 0 to 255 apart. Colour 256 wraps to the red and green of colour 0, but its
  // blue is 131 instead of 3, so a count of 257 still gives 257 colours. Blue is at least 3 for
  // these counts, so none is pure black. The picture needs at least `count` pixels for all of them
  // to appear.
  Picture p{width, height, {}};
  for (int i = 0; i < width * height; ++i) {
    const int c = i % count;
    p.pixels.push_back({uint8_t(c * 7), uint8_t(255 - c), uint8_t(c / 2 + 3), 255});
  }
  return p;
}

// Gives each test a directory of its own, named from the process id and the test name, so that
// tests run in parallel do not meet. Tests that list the directory rely on it holding only what
// they and the tool put there.
class PngBitmap : public ::testing::Test {
protected:
  fs::path dir;
  void SetUp() override {
    dir = fs::path(testing::TempDir()) / ("png_bitmap_" + std::to_string(getpid()) + "_" +
                                          testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Png(const std::string &name, const Picture &p) {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(stbi_write_png(path.c_str(), p.width, p.height, 4, p.pixels.data(), p.width * 4));
    return path;
  }
  std::string File(const std::string &name, const std::vector<uint8_t> &bytes) {
    const std::string path = (dir / name).string();
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tool reads it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), long(bytes.size()));
    return path;
  }
};

// A file that cannot be opened gives an empty vector, so callers that index into the result check
// the tool's exit status first.
std::vector<uint8_t> Load(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  // Little-endian, as BMP fields are. The top byte is widened to unsigned first, because shifting
  // an int by 24 could reach its sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

ToolRun Convert(std::vector<std::string> args, rlim_t file_size_limit = RLIM_INFINITY) {
  args.insert(args.begin(), PNG_BITMAP_TOOL);
  return RunTool(std::move(args), file_size_limit);
}

// The bitmap file read back by stb's own BMP decoder, as RGB.
Picture Decode(const std::string &path) {
  int w = 0, h = 0, channels = 0;
  // Asking for three channels makes stb expand the palette, and it returns the top row first even
  // when the file stores rows bottom-up. If decoding fails the pointer is null and the picture
  // gets no pixels.
  uint8_t *rgb = stbi_load(path.c_str(), &w, &h, &channels, 3);
  Picture p{w, h, {}};
  for (int i = 0; rgb && i < w * h; ++i)
    p.pixels.push_back({rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255});
  stbi_image_free(rgb);
  return p;
}

// The palette follows a 14-byte file header and a 40-byte info header; its 256 entries take four
// bytes each, so the pixels begin at byte 1078.
constexpr size_t PaletteAt = 54, PixelsAt = PaletteAt + 1024;

// The palette index of pixel (x, y) of the bitmap file.
uint8_t IndexAt(const std::vector<uint8_t> &bmp, int x, int y) {
  // Rows are stored bottom-up and padded to a multiple of four bytes. In a 9 x 7 bitmap the stride
  // is 12, so pixel (8, 0) lies at 1078 + 6 * 12 + 8 = 1158.
  const int width = int(Get32(bmp, 18)), height = int(Get32(bmp, 22));
  return bmp[PixelsAt + size_t(height - 1 - y) * size_t((width + 3) & ~3) + size_t(x)];
}

// Compares red, green and blue but not alpha, which a decoded bitmap does not carry. The sizes are
// asserted first because `got` is indexed with the width of `want`. A failed ASSERT leaves only
// this helper; the calling test runs on, already marked as failed.
void ExpectSameColours(const Picture &want, const Picture &got) {
  ASSERT_EQ(got.width, want.width);
  ASSERT_EQ(got.height, want.height);
  for (int y = 0; y < want.height; ++y)
    for (int x = 0; x < want.width; ++x) {
      const Pixel &w = want.pixels[size_t(y * want.width + x)], &g = got.pixels[size_t(y * want.width + x)];
      ASSERT_TRUE(w.r == g.r && w.g == g.g && w.b == g.b) << "at (" << x << ", " << y << ")";
    }
}

TEST_F(PngBitmap, ConvertsTwoHundredAndFiftySixColoursExactlyIntoTheBitmapForm) {
  // 21 pixels a row: each row padded with three bytes; rows differ top to bottom.
  const Picture art = Distinct(21, 13, 256);
  const std::string out = (dir / "art.bmp").string();
  const ToolRun run = Convert({Png("art.png", art), out});
  ASSERT_EQ(run.status, 0) << run.errors;
  ExpectSameColours(art, Decode(out));
  const std::vector<uint8_t> bmp = Load(out);
  // Each row of 21 indices takes 24 bytes, so the file is 1078 + 24 * 13 = 1390 bytes long.
  ASSERT_EQ(bmp.size(), PixelsAt + 24 * 13);
  EXPECT_EQ(Get32(bmp, 14), 40u);       // BITMAPINFOHEADER
  EXPECT_EQ(Get32(bmp, 22), 13u);       // positive height: bottom-up
  EXPECT_EQ(bmp[28] | bmp[29] << 8, 8); // bits per pixel
  EXPECT_EQ(Get32(bmp, 34), 24u * 13);  // image size
  EXPECT_EQ(Get32(bmp, 38), 2834u);     // pixels per metre
  EXPECT_EQ(Get32(bmp, 46), 256u);      // colours used
  for (int row = 0; row < 13; ++row)
    for (int pad = 21; pad < 24; ++pad)
      EXPECT_EQ(bmp[PixelsAt + size_t(row) * 24 + size_t(pad)], 0);
  // Fewer colours, none of them black: entry 0 stays pure black and unused.
  const Picture few = Distinct(6, 3, 18);
  const std::string small = (dir / "few.bmp").string();
  ASSERT_EQ(Convert({Png("few.png", few), small}).status, 0);
  ExpectSameColours(few, Decode(small));
  EXPECT_EQ(Get32(Load(small), PaletteAt), 0u);
  // The same image, the same bytes.
  const std::string again = (dir / "again.bmp").string();
  ASSERT_EQ(Convert({Png("art2.png", art), again}).status, 0);
  EXPECT_EQ(Load(again), bmp);
}

TEST_F(PngBitmap, TransparencyBecomesPureBlackAtEntryZero) {
  Picture art = Distinct(9, 7, 40);
  for (int y = 0; y < 7; ++y)
    art.at(0, y) = art.at(8, y) = Clear;
  art.at(4, 3) = {0, 0, 0, 255}; // opaque black: moved with --near-black
  const std::string out = (dir / "overlay.bmp").string();
  ASSERT_EQ(Convert({"--near-black", Png("overlay.png", art), out}).status, 0);
  const std::vector<uint8_t> bmp = Load(out);
  EXPECT_EQ(Get32(bmp, PaletteAt), 0u); // entry 0 pure black
  for (int y = 0; y < 7; ++y)
    EXPECT_TRUE(IndexAt(bmp, 0, y) == 0 && IndexAt(bmp, 8, y) == 0);
  Picture want = art;
  // The expected picture: transparent pixels read back as pure black, and the one opaque black
  // pixel has moved to (1, 1, 1), which keeps it distinct from them.
  for (Pixel &p : want.pixels)
    if (p.a == 0) p = {0, 0, 0, 255};
  want.at(4, 3) = {1, 1, 1, 255};
  ExpectSameColours(want, Decode(out));

  // Without transparency pure black is a colour like any other, kept as it is.
  Picture opaque = Distinct(5, 5, 25);
  opaque.at(2, 2) = {0, 0, 0, 255};
  const std::string solid = (dir / "solid.bmp").string();
  ASSERT_EQ(Convert({Png("solid.png", opaque), solid}).status, 0);
  ExpectSameColours(opaque, Decode(solid));
  // Even when nothing is transparent, black pixels use entry 0 and not a second black entry.
  EXPECT_EQ(IndexAt(Load(solid), 2, 2), 0);
}

TEST_F(PngBitmap, QuantizeReducesToTwoHundredAndFiftySixColoursKeepingBlackApart) {
  // A smooth field of 64 x 64 colours, with transparent corners.
  Picture art{64, 64, {}};
  // Gives 4096 distinct colours, no channel above 252. Only pixel (0, 0) would be pure black, and
  // it is made transparent below, so no opaque pixel starts out black.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x)
      art.pixels.push_back({uint8_t(4 * x), uint8_t(4 * y), uint8_t(2 * (x + y)), 255});
  art.at(0, 0) = art.at(63, 63) = Clear;
  art.at(1, 0) = {1, 0, 0, 255}; // nearly black: must not become black
  const std::string png = Png("many.png", art), out = (dir / "many.bmp").string();
  ASSERT_EQ(Convert({"--quantize", png, out}).status, 0);
  const Picture got = Decode(out);
  ASSERT_EQ(got.width, 64);
  std::set<uint32_t> colours;
  int worst = 0;
  for (int i = 0; i < 64 * 64; ++i) {
    const Pixel &w = art.pixels[size_t(i)], &g = got.pixels[size_t(i)];
    colours.insert(uint32_t(g.r) << 16 | g.g << 8 | g.b);
    const bool black = g.r == 0 && g.g == 0 && g.b == 0;
    // Checked both ways: a transparent pixel must come out black, and an opaque one must not.
    ASSERT_EQ(black, w.a == 0) << "pixel " << i;
    // Keeps the largest change on any single channel, over opaque pixels only.
    if (w.a) worst = std::max({worst, std::abs(w.r - g.r), std::abs(w.g - g.g), std::abs(w.b - g.b)});
  }
  // The set includes the black of the transparent corners, so at most 255 entries remain for the
  // opaque colours.
  EXPECT_LE(colours.size(), 256u);
  EXPECT_LE(worst, 16) << "a colour moved further than the cut should take it";
  const std::string again = (dir / "again.bmp").string();
  ASSERT_EQ(Convert({"--quantize", png, again}).status, 0);
  EXPECT_EQ(Load(again), Load(out));
}

// The first run makes a bitmap already in the tool's output form; feeding it back must reproduce
// it byte for byte.
TEST_F(PngBitmap, TakesABitmapInTheFormAsItIs) {
  const std::string first = (dir / "first.bmp").string(), second = (dir / "second.bmp").string();
  ASSERT_EQ(Convert({Png("art.png", Distinct(6, 3, 18)), first}).status, 0);
  const ToolRun run = Convert({first, second});
  ASSERT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(Load(second), Load(first));
}

TEST_F(PngBitmap, RefusesWhatItCannotConvertNamingTheFileAndWhatToDo) {
  // 17 x 16 is 272 pixels, enough for all 257 colours to appear, one more than the palette holds.
  Picture many = Distinct(17, 16, 257);
  Picture black_beside_clear = Distinct(6, 6, 30);
  black_beside_clear.at(0, 0) = Clear;
  // The refusal is expected to name (5, 2), the first in row order although its column is higher,
  // and to count (1, 4) as the one more.
  black_beside_clear.at(5, 2) = black_beside_clear.at(1, 4) = {0, 0, 0, 255};
  Picture half = Distinct(6, 6, 30);
  half.at(3, 4) = {10, 20, 30, 128};
  std::vector<uint8_t> good_bmp;
  {
    const std::string bmp = (dir / "good.bmp").string();
    ASSERT_EQ(Convert({Png("good.png", Distinct(4, 4, 16)), bmp}).status, 0);
    good_bmp = Load(bmp);
  }
  // Each copy departs from the accepted form in one respect, so a refusal can be traced to that
  // field or length. The 4 x 4 bitmap is 1078 + 16 = 1094 bytes, and one extra byte makes 1095.
  std::vector<uint8_t> loose_bmp = good_bmp, deep_bmp = good_bmp, padded_bmp = good_bmp;
  loose_bmp[38] = 0x13; // 2835 pixels a metre
  deep_bmp[28] = 24;
  padded_bmp.push_back(0);
  std::vector<uint8_t> png_bytes = Load(Png("whole.png", Distinct(8, 8, 64)));
  // Half the file keeps the PNG signature, so it must be reported as damaged and not as something
  // other than a PNG.
  png_bytes.resize(png_bytes.size() / 2);
  const struct {
    // `says` is a fragment that must occur in the error line, and `options` go before the two
    // paths.
    std::string name, input, says;
    std::vector<std::string> options;
  } cases[] = {
      {"257 colours", Png("many.png", many), "has 257 colours", {}},
      {"257 colours, --near-black does not reduce", Png("many2.png", many), "--quantize", {"--near-black"}},
      {"opaque black beside transparency",
       Png("black.png", black_beside_clear),
       "pixel (5, 2) is opaque pure black",
       {}},
      {"black: what to do", Png("black2.png", black_beside_clear), "(and 1 more like it)", {}},
      {"half-transparent", Png("half.png", half), "pixel (3, 4) is half-transparent (alpha 128)", {"--near-black"}},
      {"not a PNG", File("notes.png", {'h', 'e', 'l', 'l', 'o', '\n'}), "is not a PNG image", {}},
      {"damaged PNG", File("cut.png", png_bytes), "is a damaged PNG", {}},
      {"missing file", (dir / "absent.png").string(), "cannot be read (No such file or directory)", {}},
      {"bitmap with other pixels per metre", File("loose.bmp", loose_bmp), "pixels per metre across 2835", {}},
      {"24-bit bitmap", File("deep.bmp", deep_bmp), "bits per pixel 24", {}},
      {"bitmap with bytes after its rows", File("padded.bmp", padded_bmp), "holds 1095 bytes, not the 1094", {}},
  };
  const std::string output = (dir / "out.bmp").string(), kept = "what was there before";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    args.push_back(output);
    // Each case runs twice: first with no output present, to see that none is created, then with
    // one in place, to see that it survives.
    fs::remove(output);
    ToolRun run = Convert(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(fs::exists(output));
    EXPECT_NE(run.errors.find("gauge_png_bitmap: " + c.input + ": "), std::string::npos) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    // One newline in all means the tool printed exactly one line.
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    // An output already there stays as it was, and no temporary file is left.
    std::ofstream(output) << kept;
    run = Convert(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(std::ifstream(output).rdbuf()), {}), kept);
    for (const auto &entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".bmp."), std::string::npos) << entry.path();
  }
}

TEST_F(PngBitmap, AWriteThatFailsLeavesNoOutput) {
  const std::string output = (dir / "big.bmp").string();
  // The bitmap would take 1078 + 64 * 64 = 5174 bytes, well over the limit of 2048, so the write
  // fails partway. The limit is set in the child process only, so the test itself can still write
  // the PNG.
  const ToolRun run = Convert({Png("big.png", Distinct(64, 64, 200)), output}, 2048);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;
  // Only the input may remain; a partial bitmap or a leftover temporary file would show up by its
  // extension.
  for (const auto &entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
}

TEST(MedianCut, NoColourBecomesPureBlackButBlackItself) {
  // One box of three colours whose mean rounds to (0, 0, 0): it takes its
  // most common colour instead; pure black stays itself.
  const std::vector<ColourCount> colours = {{0x000000, 5}, {0x000001, 1}, {0x000100, 1}, {0x010000, 1}};
  // Each channel sums to 1 over three pixels, and (1 + 1) / 3 is 0, so the mean is black. The
  // counts tie at 1, and the first colour in the box, 0x000001, is kept.
  EXPECT_EQ(MedianCut(colours, 1), (std::vector<PackedRgb>{0x000000, 0x000001, 0x000001, 0x000001}));
  // Split into two boxes on the widest channel, at the weighted median.
  const std::vector<ColourCount> ramp = {{0x100000, 3}, {0x200000, 1}, {0xF00000, 1}, {0xF00010, 3}};
  // Red spans 0xE0, the widest. The lower pair averages to red 0x14; the upper pair keeps red
  // 0xF0, and its blue is 16 * 3 / 4 = 12, or 0x0C.
  EXPECT_EQ(MedianCut(ramp, 2), (std::vector<PackedRgb>{0x140000, 0x140000, 0xF0000C, 0xF0000C}));
}

// Status 2 marks a command line the tool cannot use, apart from the 1 it returns for an input it
// refuses: no arguments, no output path, one path too many, and an unknown option.
TEST_F(PngBitmap, WrongCommandLinesExitTwo) {
  const std::string png = Png("art.png", Distinct(2, 2, 4));
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {png}, {png, "a.bmp", "b.bmp"}, {"--quantise", png, "a.bmp"}}) {
    EXPECT_EQ(Convert(args).status, 2);
    EXPECT_FALSE(fs::exists(dir / "a.bmp"));
  }
}

} // namespace
