// Tessik_Incidence: the needle's drive against the stated cases, the
// records, the dial and needle measured as pictures, the scale table
// against the dial's marks, and the needle as drawn.
#include <windows.h>

#include <cmath>
#include <limits>
#include <random>

#include "checked_call.h"
#include "dial_measure.h"
#include "gauge_loader.h"
#include "reference.h"
#include "renderer.h"
#include "resources.h"
#include "test_support.h"

namespace {

// The ids of the needle's own slot and of the gate slot, which RecordsHoldTheGaugesValues checks
// in the module's records.
constexpr uint32_t DriveVar = 349, GateVar = 61;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

using reference::AoaDrive;

// Each test gets the module loaded and the gauge installed anew. The needle and gate slot are
// found through the module's own pointers and the host's call log, and records are read at byte
// offsets rather than through the struct declarations.
class AoaTest : public ::testing::Test {
protected:
  AoaTest() : g(DistModulePath("Tessik_Incidence")) {}
  void SetUp() override {
    // Offset 40 of an element is its next_list, whose entry 0 is the dial's first child, the
    // needle.
    needle = Ptr(Ptr(g.root(), 40), 0);
    ASSERT_NE(needle, nullptr);
    g.session->Install(0);
    // The gate slot has no exported name. Its address is the first argument of the second service
    // call GaugeInstall makes, so Install must run first and the order of its calls matters here.
    gate_slot = reinterpret_cast<HostVarSlot *>(static_cast<uintptr_t>(g.host->calls()[1].args[0]));
  }
  // Calls the needle's callback with its slot holding `drive` and the host
  // serving `gate`. The gate slot is first set to the opposite answer and the
  // refresh overwrites the needle's slot: the result must not show either.
  double Drive(double drive, double gate) {
    g.host->SetVar(DriveVar, drive);
    g.host->SetVar(GateVar, gate);
    HostVarSlot *slot = reinterpret_cast<HostVarSlot *>(const_cast<uint8_t *>(needle) + 60);
    // For a gate of 60 the slot starts at 0.0, for a gate of 10 at 100.0. A NaN gate fails the
    // comparison and starts at 100.0, so a stale read would show the gate open.
    gate_slot->value = gate >= 50 ? 0.0 : 100.0;
    // 12345 lies inside the 8000 to 26400 range, so a callback that read its drive after the
    // refresh would return it unclamped and fail. The hook stays set after this call, hence `slot`
    // is captured by value.
    g.host->on_refresh = [slot](HostVarSlot *) { slot->value = 12345.0; };
    // Drops the calls of Install and of earlier drives, so that the count below can be exactly
    // one.
    g.host->ClearLog();
    double result =
        g.session->CallValueCallback(reinterpret_cast<ValueCallback>(const_cast<uint8_t *>(Ptr(needle, 88))), slot);
    auto calls = g.host->calls();
    EXPECT_TRUE(calls.size() == 1 && calls[0].slot == SlotHostVarRefresh &&
                calls[0].args == std::vector<uint32_t>{Addr(gate_slot)})
        << "one refresh of the gate slot per call";
    return result;
  }

  LoadedGauge g;
  const uint8_t *needle = nullptr;
  HostVarSlot *gate_slot = nullptr;
};

// With the gate at 50 or more the drive is held to 8000..26400; below that the result is 0.0. The
// nextafter rows pin each limit to the neighbouring double. A NaN drive gives the lower limit, a
// NaN gate counts as closed, and a closed gate wins over any drive.
TEST_F(AoaTest, ClampAndGateCases) {
  const struct {
    double drive, gate, result;
  } cases[] = {
      {12000, 60, 12000},
      {8000, 60, 8000},
      {26400, 60, 26400},
      {std::nextafter(8000.0, 0.0), 60, 8000},
      {std::nextafter(8000.0, Inf), 60, std::nextafter(8000.0, Inf)},
      {std::nextafter(26400.0, Inf), 60, 26400},
      {std::nextafter(26400.0, 0.0), 60, std::nextafter(26400.0, 0.0)},
      {7999.5, 60, 8000},
      {-5, 60, 8000},
      {-0.0, 60, 8000},
      {-Inf, 60, 8000},
      {26400.5, 60, 26400},
      {1e9, 60, 26400},
      {Inf, 60, 26400},
      {NaN, 60, 8000},
      {12000, 50, 12000},
      {12000, Inf, 12000},
      {12000, 49.999, 0.0},
      {12000, std::nextafter(50.0, 0.0), 0.0},
      {12000, 0, 0.0},
      {12000, -Inf, 0.0},
      {12000, NaN, 0.0},
      {NaN, NaN, 0.0},
      {NaN, 0, 0.0},
      {Inf, 10, 0.0},
  };
  for (int bits : {24, 53, 64})
    for (const auto &c : cases) {
      // 24, 53 and 64 are the significand widths the x87 unit can round to, and the result must
      // not depend on which is set. The control word is restored before the comparison, so only
      // the callback's run is affected.
      uint16_t saved = SetX87Precision(bits);
      double got = Drive(c.drive, c.gate);
      RestoreX87ControlWord(saved);
      EXPECT_SAME_DOUBLE(c.result, got) << "drive " << c.drive << ", gate " << c.gate << ", x87 " << bits;
    }
  EXPECT_TRUE(g.session->errors().empty());
}

TEST_F(AoaTest, RandomPairsMatchTheReference) {
  // The fixed seed gives the same pairs on every run. The drives reach well past both limits, and
  // the gates fall on either side of 50.
  std::mt19937 random(349);
  std::uniform_real_distribution<double> drive(-40000.0, 60000.0), gate(0.0, 100.0);
  for (int i = 0; i < 3000; ++i) {
    double d = drive(random), gt = gate(random);
    EXPECT_SAME_DOUBLE(AoaDrive(d, gt), Drive(d, gt)) << d << ", " << gt;
  }
}

TEST_F(AoaTest, RecordsHoldTheGaugesValues) {
  // Header offsets: the name at 4, the element list at 8, seven routine pointers from 12, the
  // spare field at 40 and the design width at 44.
  const uint8_t *h = g.header();
  EXPECT_STREQ(reinterpret_cast<const char *>(Ptr(h, 4)), "Tessik AOA Gauge");
  EXPECT_EQ(U32(h, 44), 278u);
  EXPECT_EQ(U32(Ptr(h, 8), 4), 0u) << "the top list holds the dial alone";
  const uint8_t *dial = g.root();
  EXPECT_EQ(U32(dial, 0), 0u);
  EXPECT_EQ(U32(dial, 4), 100u);
  EXPECT_EQ(U32(Ptr(dial, 40), 4), 0u);
  EXPECT_EQ(U32(needle, 0), 1u);
  EXPECT_EQ(U32(needle, 4), 110u);
  // The needle turns about (139, 139) on the 278-pixel dial, and that point falls on (26, 26) of
  // its own bitmap, the middle of the 53-pixel hub.
  EXPECT_EQ(U32(needle, 8), 139u);
  EXPECT_EQ(U32(needle, 12), 139u);
  EXPECT_EQ(U32(needle, 24), 26u);
  EXPECT_EQ(U32(needle, 28), 26u);
  EXPECT_EQ(U32(needle, 40), 0u);
  EXPECT_NE(U32(dial, 44), 0u);
  EXPECT_EQ(U32(dial, 44), U32(needle, 44)) << "both elements name the one empty failure list";
  EXPECT_EQ(U32(needle, 60), 349u);
  EXPECT_EQ(U32(needle, 104), 154u);
  EXPECT_EQ(U32(needle, 108), 26u);
  EXPECT_EQ(U32(needle, 116), 4u);
  EXPECT_EQ(U32(needle, 120), 6u);
  const uint8_t *scale = Ptr(needle, 112);
  const struct {
    int32_t x, y;
    double value;
  } points[] = {{10, 110, 0.0}, {54, 37, 8000.0}, {268, 168, 14965.0}, {9, 162, 26400.0}};
  // A scale point takes 24 bytes: x at 0, y at 4 and its value, a double, at 8.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(int32_t(U32(scale, 24 * i)), points[i].x);
    EXPECT_EQ(int32_t(U32(scale, 24 * i + 4)), points[i].y);
    EXPECT_EQ(F64(scale, 24 * i + 8), points[i].value);
  }
  EXPECT_EQ(gate_slot->var_id, 61u);
}

// Adds the two decoded pictures to the installed gauge. `needle_image` is the bitmap, while the
// inherited `needle` is still the record.
class AoaBitmaps : public AoaTest {
protected:
  void SetUp() override {
    AoaTest::SetUp();
    for (int id : {100, 110})
      EXPECT_EQ(ResourceLanguages(g.module->handle(), reinterpret_cast<const char *>(RT_BITMAP), id),
                std::vector<uint16_t>{LanguageEnglishUs})
          << "bitmap " << id;
    ASSERT_TRUE(LoadBitmapResource(g.module->handle(), 100, &dial));
    ASSERT_TRUE(LoadBitmapResource(g.module->handle(), 110, &needle_image));
  }
  BitmapResource dial, needle_image;
};

// Pixels of index 0 that cannot be reached from the border through index 0.
int EnclosedBlack(const BitmapResource &b) {
  // Floods inward from every border pixel through the four direct neighbours, so black joined only
  // at a corner counts as enclosed. The explicit stack keeps a large surround from exhausting the
  // call stack.
  const int w = b.width, h = b.height;
  std::vector<char> seen(size_t(w) * h, 0);
  std::vector<int> stack;
  for (int x = 0; x < w; ++x)
    for (int y : {0, h - 1})
      stack.push_back(y * w + x);
  for (int y = 0; y < h; ++y)
    for (int x : {0, w - 1})
      stack.push_back(y * w + x);
  while (!stack.empty()) {
    int p = stack.back();
    stack.pop_back();
    int x = p % w, y = p / w;
    // A pixel can be pushed by several neighbours, and corners are pushed twice at the start;
    // testing when it is popped marks it once and lets the loop end.
    if (seen[p] || b.at(x, y) != 0) continue;
    seen[p] = 1;
    if (x > 0) stack.push_back(p - 1);
    if (x + 1 < w) stack.push_back(p + 1);
    if (y > 0) stack.push_back(p - w);
    if (y + 1 < h) stack.push_back(p + w);
  }
  int enclosed = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      enclosed += b.at(x, y) == 0 && !seen[y * w + x];
  return enclosed;
}

// Compares palette indices, which are grey levels here because the palette is a plain ramp. An
// all-black bitmap gives 256, above any 8-bit index.
int DarkestNonBlack(const BitmapResource &b) {
  int darkest = 256;
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      if (b.at(x, y)) darkest = std::min<int>(darkest, b.at(x, y));
  return darkest;
}

TEST_F(AoaBitmaps, HeadersGreyRampAndSurround) {
  const struct {
    const BitmapResource *b;
    int width, height;
    uint32_t bytes;
    int darkest;
  } expected[] = {{&dial, 278, 278, 78904, 1}, {&needle_image, 154, 53, 9332, 7}};
  for (const auto &e : expected) {
    SCOPED_TRACE(std::to_string(e.width) + " x " + std::to_string(e.height));
    const BitmapResource &b = *e.b;
    EXPECT_EQ(b.width, e.width);
    EXPECT_EQ(b.height, e.height);
    EXPECT_EQ(b.bit_count, 8);
    EXPECT_EQ(b.compression, 0u);
    EXPECT_EQ(b.image_size, b.row_bytes * uint32_t(e.height));
    // The resource is a 40-byte header, 256 palette entries of 4 bytes and rows padded to 4 bytes.
    // The dial: 40 + 1024 + 280 x 278 = 78904; the needle: 40 + 1024 + 156 x 53 = 9332.
    EXPECT_EQ(b.resource_bytes, e.bytes);
    EXPECT_EQ(b.x_pels_per_metre, 2834);
    EXPECT_EQ(b.colours_used, 256u);
    EXPECT_EQ(b.colours_important, 256u);
    for (int i = 0; i < 256; ++i)
      EXPECT_EQ(b.palette[i], (BitmapResource::Colour{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
    // Pure black is left out when the needle is drawn, so an enclosed black pixel would be a hole
    // with the dial showing through.
    EXPECT_EQ(EnclosedBlack(b), 0) << "black only in the surround, all of it reaching the border";
    EXPECT_EQ(DarkestNonBlack(b), e.darkest);
  }
  // The disc leaves the square's corners to the black surround.
  for (auto [x, y] : {std::pair{0, 0}, {277, 0}, {0, 277}, {277, 277}})
    EXPECT_EQ(dial.at(x, y), 0);
  for (auto [x, y] : {std::pair{0, 139}, {277, 139}, {139, 0}, {139, 277}})
    EXPECT_GT(dial.at(x, y), 0) << "the disc touches each edge";
  EXPECT_EQ(dial.at(139, 180), 18) << "flat face";
  EXPECT_EQ(dial.at(139, 139), 18);
}

// Angles run clockwise from straight up, and the marks go the other way, 7.5 degrees apart from
// 260. Mark 20 is at 110; mark 45 is at 260 - 337.5 + 360 = 282.5. Adding 360 keeps fmod's
// argument positive, since fmod keeps the sign of a negative one.
double MarkAngle(int d) { return std::fmod(260.0 - 7.5 * d + 360.0, 360.0); }

TEST_F(AoaBitmaps, FortySixMarksAtTheirAnglesRadiiAndWidths) {
  for (int d = 0; d <= 45; ++d) {
    SCOPED_TRACE("mark " + std::to_string(d));
    // A multiple of ten is also a multiple of five, so medium has to exclude major: mark 10 is
    // major, mark 15 medium, mark 16 neither.
    bool major = d % 10 == 0, medium = d % 5 == 0 && !major;
    double inner = major ? 118.5 : medium ? 121.5 : 125.5, width = major || medium ? 5.0 : 3.0;
    // Radius 131 lies within every mark, as even the shortest reaches from 125.5 to 137.5.
    MeasuredMark m = MeasureMark(dial, MarkAngle(d), 131.0);
    ASSERT_FALSE(m.pixels.empty());
    EXPECT_LE(AngleBetween(m.angle, MarkAngle(d)), 0.1) << "measured " << m.angle;
    EXPECT_NEAR(m.inner_radius, inner, 1.0);
    EXPECT_NEAR(m.outer_radius, 137.5, 1.0);
    EXPECT_NEAR(m.width, width, 0.5);
    EXPECT_LT(m.pixels.size(), 200u) << "the mark's shape stands alone";
  }
  // No mark in the sector from the 0 mark clockwise to the 45 mark.
  for (double a = 264.0; a <= 278.5; a += 0.5)
    EXPECT_TRUE(MeasureMark(dial, a, 131.0).pixels.empty()) << a;
}

TEST_F(AoaBitmaps, NumeralsAndCaptionFillTheirBoxes) {
  const struct {
    const char *text;
    int left, top, right, bottom;
  } boxes[] = {{"0", 31, 143, 48, 169},     {"10", 112, 221, 148, 248}, {"20", 205, 158, 243, 185},
               {"30", 171, 44, 208, 70},    {"40", 60, 45, 97, 71},     {"ANGLE OF", 88, 75, 194, 90},
               {"ATTACK", 99, 94, 184, 109}};
  // Ink of marks, to leave out where a box reaches a mark.
  std::vector<char> mark(size_t(278) * 278, 0);
  for (int d = 0; d <= 45; ++d)
    for (int p : MeasureMark(dial, MarkAngle(d), 131.0).pixels)
      mark[p] = 1;
  for (const auto &b : boxes) {
    SCOPED_TRACE(b.text);
    // The limits start inside out, so the first ink pixel sets all four, and a blank box keeps 999
    // and -1 and fails. Ink is anything brighter than 18, the index of the flat face.
    int left = 999, top = 999, right = -1, bottom = -1;
    // Two pixels round the box: the caption's lines lie three rows apart.
    for (int y = b.top - 2; y <= b.bottom + 2; ++y)
      for (int x = b.left - 2; x <= b.right + 2; ++x)
        if (dial.at(x, y) > 18 && !mark[y * 278 + x]) {
          left = std::min(left, x), right = std::max(right, x);
          top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_EQ(left, b.left);
    EXPECT_EQ(top, b.top);
    EXPECT_EQ(right, b.right);
    EXPECT_EQ(bottom, b.bottom);
  }
  // Numerals stand about 91 to 101 pixels from the centre (the centre of the
  // stated "40" box itself lies 101.1 out).
  for (const auto &b : boxes) {
    // Only the two caption lines begin with an A, and they are not placed on the numerals' circle.
    if (b.text[0] == 'A') continue;
    // The "0" box has its centre at (39.5, 156), which is 99.5 left of and 17 below the dial's
    // centre, so r is 100.9.
    double r = std::hypot((b.left + b.right) / 2.0 - 139, (b.top + b.bottom) / 2.0 - 139);
    EXPECT_GE(r, 91) << b.text;
    EXPECT_LE(r, 101.5) << b.text;
  }
}

TEST_F(AoaBitmaps, ShadingRisesTowardTheLowerRight) {
  int brightest = 0;
  for (int y = 0; y < 278; ++y)
    for (int x = 0; x < 278; ++x)
      brightest = std::max<int>(brightest, dial.at(x, y));
  EXPECT_EQ(brightest, 241);
  // The brightest pixel of mark d. MeasureMark's pixels are row-major indices into the
  // 278-pixel-wide dial, hence the remainder for x and the quotient for y.
  auto peak = [&](int d) {
    int p = 0;
    for (int q : MeasureMark(dial, MarkAngle(d), 131.0).pixels)
      p = std::max<int>(p, dial.at(q % 278, q / 278));
    return p;
  };
  // Mark 40 stands at 320 degrees and mark 17 at 132.5, nearly opposite each other, so they take
  // the two ends of the shading.
  EXPECT_NEAR(peak(40), 145, 12) << "upper left";
  EXPECT_NEAR(peak(17), 238, 6) << "lower right";
  EXPECT_LT(peak(40), peak(30));
  EXPECT_LT(peak(30), peak(20)); // 35 degrees, then 110 degrees
}

TEST_F(AoaBitmaps, NeedleRowsHubAndTip) {
  const BitmapResource &n = needle_image;
  // The shaft's 17 rows, 18 to 34, centred on the pivot's row 26, with softer values at both
  // edges. Three columns sharing this profile show a constant section up to column 127, where the
  // point begins.
  const int shaft[] = {36, 161, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 170, 140, 15};
  for (int x : {60, 90, 127}) {
    SCOPED_TRACE("column " + std::to_string(x));
    for (int y = 0; y < 53; ++y)
      EXPECT_EQ(n.at(x, y), y >= 18 && y <= 34 ? shaft[y - 18] : 0) << "row " << y;
  }
  for (int y = 0; y < 53; ++y)
    EXPECT_EQ(n.at(153, y) != 0, y == 26) << "only the tip pixel in the last column";
  EXPECT_EQ(n.at(26, 26), 69);
  EXPECT_EQ(n.at(10, 26), 69);
  // Four points 22 pixels from the pivot, one in each direction, where the hub is lighter than the
  // 69 at its centre.
  for (auto [x, y] : {std::pair{48, 26}, {4, 26}, {26, 4}, {26, 48}}) {
    EXPECT_GE(n.at(x, y), 85) << x << "," << y;
    EXPECT_LE(n.at(x, y), 96) << x << "," << y;
  }
  // The hub's outermost pixels, 26 from the pivot, lie on columns and rows 0 and 52.
  for (auto [x, y] : {std::pair{0, 26}, {52, 26}, {26, 0}, {26, 52}})
    EXPECT_GT(n.at(x, y), 0) << "hub reaches " << x << "," << y;
  for (auto [x, y] : {std::pair{0, 0}, {52, 0}, {0, 52}, {140, 18}, {140, 34}})
    EXPECT_EQ(n.at(x, y), 0);
  // The point narrows evenly: its height shrinks column by column.
  int previous = 17;
  // Starts from the shaft's 17 lit rows. Neighbouring columns may be equally high, but none may be
  // higher than the one before.
  for (int x = 128; x < 154; ++x) {
    int lit = 0;
    for (int y = 0; y < 53; ++y)
      lit += n.at(x, y) != 0;
    EXPECT_LE(lit, previous) << "column " << x;
    previous = lit;
  }
}

// Each scale point lies on the mark it names, 132 to 133 pixels out.
TEST_F(AoaBitmaps, ScaleTableMeetsTheMarks) {
  const uint8_t *scale = Ptr(needle, 112);
  // The marks fall as the scale's values rise: value 0.0 sits at mark 45 and 26400 at mark 0.
  const int names[] = {45, 40, 21, 0};
  for (int i = 0; i < 4; ++i) {
    int x = int32_t(U32(scale, 24 * i)), y = int32_t(U32(scale, 24 * i + 4));
    SCOPED_TRACE("scale point " + std::to_string(i));
    // Point 0 at (10, 110) is (-129, -29) from the centre, which gives a radius of 132.2 and an
    // angle of about 282.7, next to mark 45 at 282.5.
    double r = std::hypot(x - 139.0, y - 139.0);
    EXPECT_GE(r, 132.0);
    EXPECT_LE(r, 133.0);
    MeasuredMark m = MeasureMark(dial, MarkAngle(names[i]), 131.0);
    EXPECT_LE(AngleBetween(AngleOf(x, y), m.angle), 0.2) << "point " << AngleOf(x, y) << ", mark " << m.angle;
    EXPECT_FALSE(InkShapeAt(dial, x, y).empty()) << "the point lies on ink";
  }
}

// The needle as drawn against the drawing's plain reading, pixel by pixel:
// every destination pixel takes 4 x 4 samples, each turned back about the
// pivot to the nearest bitmap pixel, pure black and the outside left out,
// and the mean of those that land mixed over the dial with weight hits / 16.
// The renderer skips and shortcuts most of that work; at every scale point
// and at random drives its frame must be this one, byte for byte.
RgbImage PlainNeedleFrame(const Bitmap &dial, const Bitmap &needle, const NeedleElement &n, double drive) {
  constexpr int Grid = 4;
  constexpr double Pi = 3.14159265358979323846;
  RgbImage out(dial.width, dial.height);
  for (int y = 0; y < dial.height; ++y)
    for (int x = 0; x < dial.width; ++x)
      out.Set(x, y, dial.rgb[size_t(y) * dial.width + x]);
  // The bitmap's tip lies to the right of its pivot, so an angle of 90 means no turn and the
  // needle is drawn as stored.
  const double turn = (NeedleAngle(n, drive) - 90.0) * Pi / 180.0, c = std::cos(turn), s = std::sin(turn);
  const double px = n.header.pos_x, py = n.header.pos_y, ox = n.header.origin_x, oy = n.header.origin_y;
  // Rounds to the nearest integer. int() cuts toward zero, so the value is shifted to be positive
  // first: -0.7 becomes int(32767.8) - 32768 = -1, outside the bitmap, where int(-0.7 + 0.5) would
  // give 0 and wrongly hit the first column.
  auto nearest = [](double v) { return int(v + 32768.5) - 32768; };
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      // A centre more than two pixels off the bitmap has no sample on it.
      const double cu = c * (x - px) + s * (y - py) + ox, cv = -s * (x - px) + c * (y - py) + oy;
      // A sample lies at most 0.53 pixels from the centre and rounding moves it by half a pixel at
      // most, so a margin of two drops no sample that could land.
      if (cu < -2 || cv < -2 || cu > needle.width + 1 || cv > needle.height + 1) continue;
      int sum[3] = {0, 0, 0}, hits = 0;
      for (int sx = 0; sx < Grid; ++sx)
        for (int sy = 0; sy < Grid; ++sy) {
          // The four sample offsets along each axis are -0.375, -0.125, 0.125 and 0.375 of a
          // pixel.
          const double dx = x - px + ((sx + 0.5) / Grid - 0.5), dy = y - py + ((sy + 0.5) / Grid - 0.5);
          const int ix = nearest(c * dx + s * dy + ox), iy = nearest(-s * dx + c * dy + oy);
          if (ix < 0 || iy < 0 || ix >= needle.width || iy >= needle.height) continue;
          const Rgb8 colour = needle.rgb[size_t(iy) * needle.width + ix];
          // A skipped sample adds to neither sum nor hits, so it lowers the needle's weight at its
          // edge without darkening its colour.
          if (colour.IsPureBlack()) continue;
          sum[0] += colour.r, sum[1] += colour.g, sum[2] += colour.b, ++hits;
        }
      if (!hits) continue;
      uint8_t *p = &out.rgb[(size_t(y) * out.width + x) * 3];
      for (int k = 0; k < 3; ++k) {
        const int mean = (sum[k] + hits / 2) / hits;
        // Rounded mix in whole numbers. A dial value of 18 under a mean of 170 with 8 hits gives
        // (288 + 1216 + 8) / 16 = 94; 16 hits give the mean itself. The numerator equals p x (16 -
        // hits) + mean x hits + 8, so it is never negative and the division rounds properly.
        p[k] = uint8_t((Grid * Grid * p[k] + (mean - p[k]) * hits + Grid * Grid / 2) / (Grid * Grid));
      }
    }
  return out;
}

TEST(AoaDrawing, NeedleEqualsItsPlainDrawingAtEveryAngle) {
  OpenedGauge gauge;
  std::string error;
  ASSERT_TRUE(OpenGauge(DistModulePath("Tessik_Incidence"), &gauge, &error)) << error;
  std::vector<Bitmap> bitmaps;
  ASSERT_TRUE(LoadElementBitmaps(gauge, &bitmaps, &error)) << error;
  ASSERT_EQ(gauge.tree.elements.size(), 2u);
  const NeedleElement &n = *reinterpret_cast<const NeedleElement *>(gauge.tree.elements[1].record);
  // 0.0 is what the callback returns with the gate closed, far below the 8000 at which the random
  // drives begin.
  std::vector<double> drives = {0.0};
  for (uint32_t i = 0; i < n.scale_count; ++i)
    drives.push_back(n.scale[i].value);
  std::mt19937 random(20261219);
  std::uniform_real_distribution<double> drive(8000.0, 26400.0);
  for (int i = 0; i < 50; ++i)
    drives.push_back(drive(random));
  for (double d : drives) {
    // One entry per element in tree order: the dial's stays as it starts, and the needle's is set
    // by hand, so no callback runs here.
    std::vector<ElementDrive> element_drives(2);
    element_drives[1].needle = d;
    RgbImage drawn;
    ASSERT_TRUE(RenderGauge(gauge.tree, bitmaps, element_drives, &drawn, &error)) << error;
    const RgbImage plain = PlainNeedleFrame(bitmaps[0], bitmaps[1], n, d);
    ASSERT_EQ(drawn.width, plain.width);
    size_t first = 0;
    // Looks for the first differing byte so that a failure can name its pixel. At three bytes a
    // pixel and 278 pixels a row, byte 2505 is pixel 835, at (1, 3).
    while (first < plain.rgb.size() && drawn.rgb[first] == plain.rgb[first])
      ++first;
    EXPECT_EQ(first, plain.rgb.size()) << "drive " << d << ": first difference at pixel " << first / 3 % plain.width
                                       << ", " << first / 3 / plain.width;
  }
}

} // namespace
