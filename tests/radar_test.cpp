// Brennox_Height: the height callback against a reference, the bitmaps as
// the module carries them, and the scale against the tape.
#include <windows.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>

#include "checked_call.h"
#include "reference.h"
#include "resources.h"
#include "test_support.h"

namespace {

using reference::RadarHeight;
using reference::RadarTravel;

constexpr uint32_t AltitudeVar = 73, GroundVar = 2;
constexpr double Inf = std::numeric_limits<double>::infinity();
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Each test gets a freshly loaded module, and SetUp finds two things in it: the bar's record,
// reached through the tape's list at offset 40, and the address of the gauge-level ground slot.
// Height then calls the bar's y callback directly with chosen inputs. AltitudeFor works backwards
// from a height in feet, so that tests can hit the scale's breakpoints exactly. bar points into
// what g loaded, so it is not to be used beyond g's lifetime.
class RadarTest : public ::testing::Test {
protected:
  RadarTest() : g(DistModulePath("Brennox_Height")) {}
  void SetUp() override {
    // A null root leaves bar null, so the assertion below reports it instead of the pointer walk
    // reading through null.
    bar = g.root() == nullptr ? nullptr : Ptr(Ptr(g.root(), 40), 0);
    ASSERT_NE(bar, nullptr);
    // Install has to come before the next line, which takes the ground slot's address from the
    // first argument of the second host call in the log. A change in the order of calls made by
    // then would pick up another slot; RecordsHoldTheGaugesValues checks that this one names
    // variable 2.
    g.session->Install(0);
    ground_slot = g.host->calls()[1].args[0];
  }
  // Runs the y callback with the bar's slot holding `altitude` and the host
  // serving `ground` to the gauge-level slot. The host's refresh then
  // overwrites the argument slot, so a callback that read it late would show.
  double Height(double altitude, double ground) {
    g.host->SetVar(AltitudeVar, altitude);
    g.host->SetVar(GroundVar, ground);
    HostVarSlot *slot = reinterpret_cast<HostVarSlot *>(const_cast<uint8_t *>(bar) + 112);
    // The hook stays set after Height returns, so it captures the slot pointer by value; a
    // reference to the local would dangle. A million metres is far past the top of the scale, so a
    // late read would show up as a travel of 240.
    g.host->on_refresh = [slot](HostVarSlot *) { slot->value = 1.0e6; };
    uint64_t before = g.host->call_count();
    g.host->ClearLog();
    double result =
        g.session->CallValueCallback(reinterpret_cast<ValueCallback>(const_cast<uint8_t *>(Ptr(bar, 140))), slot);
    EXPECT_EQ(g.host->call_count() - before, 1u) << "one service call per callback call";
    auto calls = g.host->calls();
    // The size is tested first, so an empty log fails the expectation instead of indexing past the
    // end.
    EXPECT_TRUE(calls.size() == 1 && calls[0].slot == SlotHostVarRefresh &&
                calls[0].args == std::vector<uint32_t>{ground_slot});
    return result;
  }
  // Finds an altitude (metres, ground 0) whose height in feet is exactly `h`.
  bool AltitudeFor(double h, double *altitude) {
    // Dividing and then multiplying by 3.2808 can miss h by a rounding error, so this is only the
    // starting guess, and the loop moves it one representable double at a time.
    double a = h / 3.2808;
    for (int step = 0; step < 64; ++step) {
      if (RadarHeight(a, 0) == h) {
        *altitude = a;
        return true;
      }
      // Height rises with altitude, so a result below h steps up and any other steps down. If no
      // double lands on h, the steps can swing between two neighbours until the 64 tries run out.
      a = std::nextafter(a, RadarHeight(a, 0) < h ? Inf : -Inf);
    }
    // *altitude is left unset here, so callers assert the result before they use it.
    return false;
  }

  LoadedGauge g;
  const uint8_t *bar = nullptr;
  uint32_t ground_slot = 0;
};

TEST_F(RadarTest, StatedCases) {
  // Ground counts in 1/256 metre. In the last row 5120 is 20 m, so the height is (10 - 20) *
  // 3.2808 = -32.808 ft, and at 0.4 per foot the travel is -13.1232: heights below zero are not
  // held at 0.
  const struct {
    double altitude, ground, travel;
  } cases[] = {
      {100, 0, 100.6504},
      {1000, 256000, 0},
      {10, 5120, -13.1232},
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(Height(c.altitude, c.ground), c.travel) << c.altitude;

  // The first seven rows are points on the scale and the rest mostly fall between breakpoints,
  // where travel is linear: 250 ft lies halfway between 200 ft (80) and 300 ft (97), which gives
  // 88.5.
  const struct {
    double h, travel;
  } heights[] = {{0, 0},      {100, 40},   {200, 80},   {500, 120},    {1000, 160},    {2000, 200},
                 {5000, 240}, {250, 88.5}, {1500, 183}, {2500, 208.5}, {4999, 239.99}, {300, 97}};
  for (const auto &c : heights) {
    double altitude;
    ASSERT_TRUE(AltitudeFor(c.h, &altitude)) << c.h;
    EXPECT_NEAR(Height(altitude, 0), c.travel, 1e-9) << c.h << " ft";
    // The reference is given c.h itself, which is valid because AltitudeFor found an altitude
    // whose height is exactly that.
    EXPECT_SAME_DOUBLE(RadarTravel(c.h), Height(altitude, 0));
  }
  double at_300;
  ASSERT_TRUE(AltitudeFor(300, &at_300));
  EXPECT_EQ(Height(at_300, 0), 97.0);
  // One step up in altitude must give the next double above 97, which pins the rounding at this
  // breakpoint and not just the value.
  EXPECT_EQ(Height(std::nextafter(at_300, Inf), 0), 97.00000000000001);

  // Not-a-number in either input comes through as not-a-number. The cap of 240 holds for plus
  // infinity, while minus infinity passes through, as there is no lower limit.
  EXPECT_TRUE(std::isnan(Height(NaN, 0)));
  EXPECT_TRUE(std::isnan(Height(0, NaN)));
  EXPECT_EQ(Height(Inf, 0), 240.0);
  EXPECT_EQ(Height(-Inf, 0), -Inf);
  EXPECT_EQ(Height(1e9, 0), 240.0);
  EXPECT_TRUE(g.session->errors().empty());
}

TEST_F(RadarTest, BitForBitAgainstTheReferenceAtEveryX87Precision) {
  std::vector<std::pair<double, double>> inputs;
  // Each threshold exactly and one ulp either side.
  for (double h : {200.0, 300.0, 400.0, 600.0, 700.0, 800.0, 900.0, 1000.0, 1200.0, 1400.0, 1600.0, 1800.0, 2000.0,
                   3000.0, 4000.0, 5000.0}) {
    double altitude;
    ASSERT_TRUE(AltitudeFor(h, &altitude)) << h;
    for (double a : {std::nextafter(altitude, -Inf), altitude, std::nextafter(altitude, Inf)})
      inputs.push_back({a, 0});
  }
  for (double a : {0.0, -0.0, -1.0, -1e6, 1e-300, NaN, Inf, -Inf})
    inputs.push_back({a, 0});
  inputs.push_back({NaN, NaN});
  inputs.push_back({Inf, Inf});
  std::mt19937 random(20261218);
  // In feet the differences run from about -7400 to 8800, so the random pairs fall below zero,
  // along the scale and above the 5000 ft cap. The braces in the push_back below fix the order of
  // the two draws, altitude first.
  std::uniform_real_distribution<double> altitude(-300.0, 2500.0), ground(-50000.0, 500000.0);
  for (int i = 0; i < 3000; ++i)
    inputs.push_back({altitude(random), ground(random)});

  for (int bits : {24, 53, 64}) {
    SCOPED_TRACE("x87 precision " + std::to_string(bits) + " bits");
    int mismatches = 0;
    for (const auto &[a, gnd] : inputs) {
      // The reference is computed before the precision changes, so the reduced or extended setting
      // cannot alter the expected value.
      double expected = RadarTravel(RadarHeight(a, gnd));
      uint16_t saved = SetX87Precision(bits);
      double got = Height(a, gnd);
      // The control word is put back before the comparison and the failure message, so neither
      // runs at the altered precision.
      RestoreX87ControlWord(saved);
      // Comparing bits tells 0.0 from -0.0 and lets a not-a-number match itself, neither of which
      // == would do. The counter rises on each mismatch but only the first five are printed; the
      // check after the loop fails on the total.
      if (Bits(expected) != Bits(got) && ++mismatches <= 5)
        ADD_FAILURE() << "altitude " << a << " ground " << gnd << ": " << got << " vs " << expected;
    }
    EXPECT_EQ(mismatches, 0);
  }
}

TEST_F(RadarTest, ConstantOneIgnoresItsSlot) {
  HostVarSlot *x_slot = reinterpret_cast<HostVarSlot *>(const_cast<uint8_t *>(bar) + 60);
  auto x_callback = Ptr(bar, 88);
  // Loading and installing have already logged host calls, so the log is emptied for the last
  // expectation to speak of the x callback alone.
  g.host->ClearLog();
  for (double v : {0.0, -5.0, NaN, 1e300}) {
    x_slot->value = v;
    CheckedCallResult r = CallChecked(x_callback, {Addr(x_slot)}, true);
    EXPECT_EQ(r.st0, 1.0);
    EXPECT_EQ(r.stack_delta, 0);
  }
  EXPECT_TRUE(g.host->calls().empty());
}

TEST_F(RadarTest, RecordsHoldTheGaugesValues) {
  const uint8_t *h = g.header();
  EXPECT_STREQ(reinterpret_cast<const char *>(Ptr(h, 4)), "Brennox Radio Altimeter");
  EXPECT_EQ(U32(h, 44), 80u) << "design_width is the tape's width";
  const uint8_t *top = Ptr(h, 8);
  // Lists of records end with a null pointer, so a zero in the second entry means that the list
  // holds one record.
  EXPECT_EQ(U32(top, 4), 0u) << "the top list holds the tape alone";
  const uint8_t *tape = g.root();
  EXPECT_EQ(U32(tape, 0), 0u);
  EXPECT_EQ(U32(tape, 4), 100u);
  EXPECT_EQ(U32(tape, 8), 0u);
  EXPECT_EQ(U32(tape, 12), 0u);
  EXPECT_EQ(U32(tape, 44), 0u) << "the tape's failures are null";
  EXPECT_EQ(U32(Ptr(tape, 40), 4), 0u) << "the tape's next_list holds the bar alone";

  EXPECT_EQ(U32(bar, 0), 5u);
  EXPECT_EQ(U32(bar, 4), 110u);
  // The bar stands at column 60, row 20. With a strip 12 pixels wide it covers columns 60 to 71,
  // inside the lane from column 56 that the tape keeps clear.
  EXPECT_EQ(U32(bar, 8), 60u);
  EXPECT_EQ(U32(bar, 12), 20u);
  EXPECT_EQ(U32(bar, 24), 0u);
  EXPECT_EQ(U32(bar, 28), 0u);
  EXPECT_NE(Ptr(bar, 44), nullptr) << "the bar names the empty failure list";
  EXPECT_EQ(U32(bar, 60), 0u) << "x axis reads no variable";
  EXPECT_EQ(F64(bar, 92), 0.0);
  EXPECT_EQ(F64(bar, 100), 0.0);
  EXPECT_EQ(U32(bar, 112), 73u);
  EXPECT_EQ(F64(bar, 144), 0.0);
  // The y axis runs from 0 to 240, the same 240 at which the callback caps its travel.
  EXPECT_EQ(F64(bar, 152), 240.0);
  EXPECT_NE(U32(bar, 88), U32(bar, 140)) << "each axis has its own callback";

  // The slot's address was logged as a 32-bit argument, so it is widened to pointer size before
  // the cast.
  const uint8_t *ground = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(ground_slot));
  EXPECT_EQ(U32(ground, 0), 2u);
}

// The module's bitmaps, as the host loads them.
class RadarBitmaps : public RadarTest {
protected:
  void SetUp() override {
    // The base set-up is still needed here, because ScaleMeetsEveryTick calls Height, which uses
    // bar and ground_slot.
    RadarTest::SetUp();
    for (int id : {100, 110, 113}) {
      EXPECT_EQ(ResourceLanguages(g.module->handle(), reinterpret_cast<const char *>(RT_BITMAP), id),
                std::vector<uint16_t>{LanguageEnglishUs})
          << "bitmap " << id;
    }
    ASSERT_TRUE(LoadBitmapResource(g.module->handle(), 100, &tape));
    ASSERT_TRUE(LoadBitmapResource(g.module->handle(), 110, &strip));
    ASSERT_TRUE(LoadBitmapResource(g.module->handle(), 113, &window));
  }
  BitmapResource tape, strip, window;
};

using Colour = BitmapResource::Colour;
constexpr Colour Black{0, 0, 0, 0}, Face{8, 8, 8, 0}, White{255, 255, 255, 0}, Grey{128, 128, 128, 0};
// These indexes hold for the tape's palette, where TapePaletteFrameFaceAndLane checks them. The
// three bitmaps have different palettes, so the strip and the window are compared by colour
// instead.
constexpr uint8_t FaceIndex = 0, WhiteIndex = 32, BlackIndex = 34;

TEST_F(RadarBitmaps, HeadersAndSizes) {
  const struct {
    const BitmapResource *b;
    int width, height;
  } expected[] = {{&tape, 80, 280}, {&strip, 12, 483}, {&window, 12, 243}};
  for (const auto &e : expected) {
    const BitmapResource &b = *e.b;
    SCOPED_TRACE(std::to_string(e.width) + " x " + std::to_string(e.height));
    EXPECT_EQ(b.width, e.width);
    EXPECT_EQ(b.height, e.height);
    EXPECT_EQ(b.planes, 1);
    EXPECT_EQ(b.bit_count, 8);
    EXPECT_EQ(b.compression, 0u);
    EXPECT_EQ(b.image_size, b.row_bytes * uint32_t(e.height));
    EXPECT_EQ(b.x_pels_per_metre, 2834);
    EXPECT_EQ(b.y_pels_per_metre, 2834);
    EXPECT_EQ(b.colours_used, 256u);
    EXPECT_EQ(b.colours_important, 256u);
    // A bitmap resource has no file header: 40 bytes of info header, 256 palette entries of 4
    // bytes, then the rows. For the tape that is 40 + 1024 + 80 * 280 = 23464 bytes.
    EXPECT_EQ(b.resource_bytes, 40 + 1024 + b.row_bytes * uint32_t(e.height));
    for (const Colour &c : b.palette)
      EXPECT_EQ(c.reserved, 0);
  }
  EXPECT_NE(tape.palette, strip.palette);
  EXPECT_NE(strip.palette, window.palette);
  EXPECT_NE(tape.palette, window.palette);
}

TEST_F(RadarBitmaps, TapePaletteFrameFaceAndLane) {
  EXPECT_EQ(tape.palette[FaceIndex], Face);
  EXPECT_EQ(tape.palette[WhiteIndex], White);
  EXPECT_EQ(tape.palette[BlackIndex], Black);
  // Because the greys rise strictly from the face at 0 to white at 32, a lower index is a darker
  // shade. The tick tests rely on this when they take indexes 1 to 31 as the softened edges.
  for (int i = 1; i <= WhiteIndex; ++i) {
    const Colour &c = tape.palette[i];
    EXPECT_TRUE(c.r == c.g && c.g == c.b) << "entry " << i << " is grey";
    EXPECT_GT(c.r, tape.palette[i - 1].r) << "the ramp rises at entry " << i;
  }
  for (int y = 0; y < 280; ++y)
    for (int x = 0; x < 80; ++x) {
      bool frame = y <= 7 || y >= 273 || x == 0 || x >= 77;
      uint8_t p = tape.at(x, y);
      if (frame) {
        EXPECT_EQ(p, BlackIndex) << x << "," << y;
      } else {
        EXPECT_LE(p, WhiteIndex) << "face pixels use the ramp alone, at " << x << "," << y;
        if (x >= 56) EXPECT_EQ(p, FaceIndex) << "the bar's lane is clear at " << x << "," << y;
        if (x == 34 || x == 35 || x == 36) EXPECT_EQ(p, FaceIndex) << "gap between labels and ticks";
      }
    }
}

// The box starts inside out, so the first inked pixel sets all four sides. A box with no ink keeps
// right at -1, which is how callers recognise it.
struct Box {
  int left = 999, top = 999, right = -1, bottom = -1;
};
// Bounds are inclusive, and anything but the face counts as ink, the black frame too, so callers
// must keep their area inside the frame.
Box Ink(const BitmapResource &b, int x0, int x1, int y0, int y1) {
  Box box;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (b.at(x, y) != FaceIndex) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  return box;
}

TEST_F(RadarBitmaps, LabelsStandInTheirBoxesCentredOnTheirTicks) {
  const struct {
    const char *text;
    int top, bottom, tick;
  } labels[] = {{"50", 9, 30, 20},    {"20", 50, 71, 60},   {"10", 90, 111, 100}, {"5", 130, 151, 140},
                {"2", 169, 189, 180}, {"1", 210, 230, 220}, {"0", 250, 271, 260}};
  // Rows between labels hold no label ink.
  int previous_bottom = 7;
  for (const auto &l : labels) {
    SCOPED_TRACE(l.text);
    // The search starts just under the previous label and runs 9 rows past this one, short of the
    // next, so stray ink between labels would move top or bottom. The last label gets 1 row, as
    // its bottom is 271 and the frame starts at 273.
    Box all = Ink(tape, 1, 33, previous_bottom + 1, l.bottom + (l.tick == 260 ? 1 : 9));
    EXPECT_EQ(all.top, l.top);
    EXPECT_EQ(all.bottom, l.bottom);
    // Both sides are doubled to stay in whole numbers. Label "2" spans 169 to 189, a sum of 358
    // against 360, so its centre is one row above the tick.
    EXPECT_LE(std::abs((l.top + l.bottom) - 2 * l.tick), 2) << "centred on the tick to within a row";
    if (std::string(l.text).size() == 2) {
      // Both areas include column 18, so ink there would break the limits of either digit.
      Box tens = Ink(tape, 1, 18, l.top, l.bottom), units = Ink(tape, 18, 33, l.top, l.bottom);
      EXPECT_GE(tens.left, 3);
      EXPECT_LE(tens.right, 17);
      EXPECT_GE(units.left, 19);
      EXPECT_LE(units.right, 33);
      EXPECT_EQ(Ink(tape, 18, 18, l.top, l.bottom).right, -1) << "column 18 parts the digits";
    } else {
      EXPECT_GE(all.left, 18);
      EXPECT_LE(all.right, 33);
    }
    int whites = 0;
    for (int y = l.top; y <= l.bottom; ++y)
      for (int x = 1; x <= 33; ++x)
        whites += tape.at(x, y) == WhiteIndex;
    EXPECT_GT(whites, 40) << "strokes are white at their core";
    previous_bottom = l.bottom;
  }
}

TEST_F(RadarBitmaps, MajorAndMinorTicksAtTheirRows) {
  auto row_is = [&](int y, int x0, int x1, auto pred) {
    for (int x = x0; x <= x1; ++x)
      if (!pred(tape.at(x, y))) return false;
    return true;
  };
  auto white = [](uint8_t p) { return p == WhiteIndex; };
  auto shade = [](uint8_t p) { return p >= 1 && p < WhiteIndex; };
  auto face = [](uint8_t p) { return p == FaceIndex; };
  // Collects the rows that ticks occupy, so that the last loop can demand bare face on all the
  // others.
  std::set<int> tick_rows;
  for (int m : {20, 60, 100, 140, 180, 220, 260}) {
    SCOPED_TRACE("major tick at row " + std::to_string(m));
    for (int y = m - 1; y <= m + 1; ++y)
      EXPECT_TRUE(row_is(y, 37, 55, white));
    // A major tick is seven rows high: three white, with two shaded rows above and below.
    for (int y : {m - 3, m - 2, m + 2, m + 3})
      EXPECT_TRUE(row_is(y, 37, 55, shade));
    for (int y : {m - 4, m + 4})
      EXPECT_TRUE(row_is(y, 37, 55, face));
    for (int y = m - 3; y <= m + 3; ++y)
      EXPECT_TRUE(face(tape.at(36, y)) && face(tape.at(56, y)));
    for (int y = m - 3; y <= m + 3; ++y)
      tick_rows.insert(y);
  }
  // Each row is 260 less the travel at its height: 300 ft travels 97, hence row 163.
  for (int m : {30, 43, 66, 73, 81, 90, 106, 113, 121, 130, 150, 163, 188, 196, 204, 212, 228, 236, 244, 252}) {
    SCOPED_TRACE("minor tick at row " + std::to_string(m));
    EXPECT_TRUE(row_is(m, 42, 55, white));
    EXPECT_TRUE(row_is(m - 1, 42, 55, shade) && row_is(m + 1, 42, 55, shade));
    EXPECT_TRUE(row_is(m - 2, 42, 55, face) && row_is(m + 2, 42, 55, face));
    // Minor ticks start at column 42 and major ones at 37. ScaleMeetsEveryTick tells them apart by
    // looking at column 40.
    EXPECT_TRUE(row_is(m - 1, 37, 41, face) && row_is(m, 37, 41, face) && row_is(m + 1, 37, 41, face));
    for (int y = m - 1; y <= m + 1; ++y)
      tick_rows.insert(y);
  }
  for (int y = 8; y <= 272; ++y)
    if (!tick_rows.count(y)) EXPECT_TRUE(row_is(y, 37, 55, face)) << "no mark on row " << y;
}

TEST_F(RadarBitmaps, StripAndWindow) {
  for (int y = 0; y < 483; ++y)
    for (int x = 0; x < 12; ++x) {
      // The strip has 240 face rows and then 243 grey ones, the window's height. At travel 0 the
      // window shows three grey rows at its foot, and at travel 240 it is grey throughout.
      EXPECT_EQ(strip.colour(x, y), y < 240 ? Face : Grey) << x << "," << y;
      EXPECT_NE(strip.colour(x, y), Black);
    }
  for (int y = 0; y < 243; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(window.colour(x, y), (Colour{1, 1, 1, 0}));
}

// For each of the 27 ticks, the travel at the tick's height puts the bar's
// first grey row (260 - travel) on the tick's white middle row.
TEST_F(RadarBitmaps, ScaleMeetsEveryTick) {
  const double tick_heights[] = {0,   20,  40,  60,  80,   100,  120,  140,  160,  180,  200,  300,  400, 500,
                                 600, 700, 800, 900, 1000, 1200, 1400, 1600, 1800, 2000, 3000, 4000, 5000};
  for (double h : tick_heights) {
    SCOPED_TRACE(std::to_string(int(h)) + " ft");
    double travel = Height(h / 3.2808, 0);
    // 260 is the bar's top row, 20, plus the strip's 240 face rows; each unit of travel lifts the
    // grey by one row.
    double first_grey = 260.0 - travel;
    int row = int(std::lround(first_grey));
    // h / 3.2808 need not convert back to exactly h, so the row is rounded and only has to agree
    // within a small tolerance.
    EXPECT_NEAR(first_grey, row, 1e-6);
    EXPECT_EQ(tape.at(50, row), WhiteIndex);
    bool minor = tape.at(40, row) == FaceIndex;
    if (minor) {
      EXPECT_NE(tape.at(50, row - 1), WhiteIndex) << "the minor tick's one white row";
      EXPECT_NE(tape.at(50, row + 1), WhiteIndex);
    } else {
      EXPECT_EQ(tape.at(50, row - 1), WhiteIndex) << "the middle of the major tick's three white rows";
      EXPECT_EQ(tape.at(50, row + 1), WhiteIndex);
    }
  }
}

} // namespace
