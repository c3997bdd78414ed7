// Flight files and the frames of an animation, as `gaugehost animate`
// reads them. No Windows: this runs natively too. What a malformed file is
// told is checked end to end, through gaugehost (tests/animate/).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "animation.h"
#include "flight.h"
#include "number_texts.h"
#include "sweep_step.h"

namespace {

// Parses text that must be valid. It returns a value, so it can't use ASSERT: a failed parse is
// reported with its error and the test goes on with whatever the flight holds.
Flight Parsed(const std::string &text) {
  Flight flight;
  std::string error;
  EXPECT_TRUE(ParseFlight(text, &flight, &error)) << error;
  return flight;
}

TEST(FlightFile, ReadsColumnsInAnyOrderWithTheLooseEndsOfRealFiles) {
  // CR LF, spaces round cells, t in the middle, exponents, a leading dot and
  // sign, nan and inf for a variable, equal times, blank lines at the end.
  const Flight f = Parsed("349, t ,61\r\n26400,0,0\r\n 8e3 , .5 ,+100\r\n-1.5,0.5,-INF\r\nnan,0.5,inf\r\n\r\n \n");
  // The ids keep the header's order with t left out, wherever t stands.
  EXPECT_EQ(f.ids, (std::vector<uint32_t>{349, 61}));
  // The three rows at 0.5 stay separate and in file order; At(1) to At(3) below tell them apart.
  EXPECT_EQ(f.times, (std::vector<double>{0, 0.5, 0.5, 0.5}));
  EXPECT_EQ(f.At(1), (std::map<uint32_t, double>{{349, 8000}, {61, 100}}));
  EXPECT_EQ(f.At(2), (std::map<uint32_t, double>{{349, -1.5}, {61, -HUGE_VAL}}));
  // NaN is unequal even to itself, so this row can't be compared as a whole map like the two
  // before it.
  EXPECT_TRUE(std::isnan(f.At(3).at(349)));
  EXPECT_EQ(f.At(3).at(61), HUGE_VAL);
}

TEST(FlightFile, CellsReadNumbersAsEveryNumberIs) {
  for (const NumberText &c : NumberTexts) {
    SCOPED_TRACE(c.text);
    Flight flight;
    std::string error;
    // A cell must be accepted exactly when the shared table calls its text a number. ASSERT ends
    // the test on a mismatch, before values[0][0] is read from a flight that may hold no row.
    ASSERT_EQ(ParseFlight("t,73\n0," + std::string(c.text) + "\n", &flight, &error), c.number) << error;
    if (c.number)
      EXPECT_TRUE(SameNumber(flight.values[0][0], c.value));
    else
      EXPECT_EQ(error.rfind("line 2: ", 0), 0u) << error;
  }
  // Whole messages are compared, since they are what the user sees. The time column is stricter
  // than a variable's: nan is fine for 73 but not for t, and 1e999 is "out of range" in one and
  // "not a finite time" in the other. One byte order mark is skipped; a second counts as part of
  // the first column's name.
  const struct {
    const char *text, *error;
  } refused[] = {
      {"t,73\n0,1e\n", "line 2: column 73 holds \"1e\", not a number"},
      {"t,73\n0,2e+\n", "line 2: column 73 holds \"2e+\", not a number"},
      {"t,73\n2e+,1\n", "line 2: column t holds \"2e+\", not a number"},
      {"t,73\n0,1e999\n", "line 2: column 73 holds \"1e999\", out of range"},
      {"t,73\nNaN,1\n", "line 2: column t holds \"NaN\", not a finite time"},
      {"t,73\n1e999,1\n", "line 2: column t holds \"1e999\", not a finite time"},
      // A long cell is quoted in part, cut between two letters, not inside one.
      {"t,73\n0,a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\n",
       "line 2: column 73 holds "
       "\"a\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9...\", not a "
       "number"},
      {"\xEF\xBB\xBF", "the file is empty"},
      {"\xEF\xBB\xBF\xEF\xBB\xBFt,73\n0,1\n", "line 1: column 1 is \"\xEF\xBB\xBFt\", neither t nor a variable id"},
  };
  for (const auto &c : refused) {
    Flight flight;
    std::string error;
    EXPECT_FALSE(ParseFlight(c.text, &flight, &error)) << c.text;
    EXPECT_EQ(error, c.error);
  }
}

TEST(FlightFile, AByteOrderMarkBeforeTheHeaderIsNoPartOfIt) {
  // Were the mark kept, the first column would not read as t and the header would be refused.
  const Flight f = Parsed("\xEF\xBB\xBFt,73\r\n0,1\r\n");
  EXPECT_EQ(f.ids, (std::vector<uint32_t>{73}));
  EXPECT_EQ(f.times, (std::vector<double>{0}));
}

TEST(FlightFile, StopsAtTheRowLimitWithoutReadingOn) {
  std::string text = "t,73\n";
  // Fills the flight to exactly the limit, which must still parse.
  for (size_t k = 0; k < MaxFlightRows; ++k)
    text += std::to_string(k) + ",1\n";
  EXPECT_EQ(Parsed(text).times.size(), MaxFlightRows);
  Flight flight;
  std::string error;
  // The extra row is malformed as well, with three cells that are no numbers. Getting the row
  // limit's message shows that the limit is checked before the row's content.
  EXPECT_FALSE(ParseFlight(text + "x,y,z\n", &flight, &error));
  EXPECT_EQ(error, "more than 100000 rows");
}

TEST(FlightFrames, EachFrameTakesTheLastRowAtOrBeforeItsTime) {
  // Rows written in tenths, as a recorder writes them. Frame times are
  // computed: 0.7 + 0.1 is 0.7999999999999999, and must still take the row
  // written "0.8".
  const Flight f = Parsed("t,73\n0.7,0\n0.8,1\n0.9,2\n1.3,3\n1.3,4\n1.7,5\n");
  // A window starts its frames at --from, between rows too, and ends at
  // --to, included.
  const struct {
    uint32_t fps;
    FlightWindow window;
    std::vector<size_t> rows;
  } cases[] = {
      {10, {}, {0, 1, 2, 2, 2, 2, 4, 4, 4, 4, 5}}, {5, {}, {0, 2, 2, 4, 4, 5}},          {1, {}, {0, 5}},
      {10, {.from = 1.3, .to = 1.5}, {4, 4, 4}},   {5, {.from = 0.85}, {1, 2, 2, 4, 4}}, {10, {.to = 0.8}, {0, 1}},
      {10, {.from = 1.7, .to = 1.7}, {5}},
  };
  // At ten a second the whole flight has eleven frames, 0.7 to 1.7. Those at 0.9 to 1.2 hold row
  // 2, and the one at 1.3 takes row 4, the later of two rows with that time, so row 3 is never
  // shown. From 0.85 at five a second the frames fall at 0.85, 1.05, 1.25, 1.45 and 1.65; the next
  // would pass the end.
  for (const auto &c : cases) {
    // -1 in the trace stands for an end left open.
    SCOPED_TRACE(std::to_string(c.fps) + " frames a second from " + std::to_string(c.window.from.value_or(-1)) +
                 " to " + std::to_string(c.window.to.value_or(-1)));
    std::vector<size_t> rows;
    std::string error;
    ASSERT_TRUE(FlightFrameRows(f, c.fps, c.window, &rows, &error)) << error;
    EXPECT_EQ(rows, c.rows);
  }
}

TEST(FlightFrames, UnixTimesTakeEveryRowAtItsOwnFrame) {
  // Twenty rows at ten a second, stamped in seconds since 1970: each frame
  // shows its own row, from the first.
  std::string text = "t,73\n";
  // Seconds and tenths are written as integers: k = 13 gives 1700000001.3. Doubles of this size
  // lie about 2.4e-7 apart, so a computed frame time can miss its row's stamp by far more than in
  // a flight that starts near zero.
  for (int k = 0; k < 20; ++k)
    text += std::to_string(1700000000 + k / 10) + "." + std::to_string(k % 10) + "," + std::to_string(k) + "\n";
  const Flight f = Parsed(text);
  std::vector<size_t> every(20), rows;
  for (size_t k = 0; k < every.size(); ++k)
    every[k] = k;
  std::string error;
  ASSERT_TRUE(FlightFrameRows(f, 10, {}, &rows, &error)) << error;
  EXPECT_EQ(rows, every);
  ASSERT_TRUE(FlightFrameRows(f, 10, {.from = 1700000000.5, .to = 1700000001.2}, &rows, &error)) << error;
  // The window from .5 to 1.2 holds rows 5 to 12; the end iterator is one past the last.
  EXPECT_EQ(rows, std::vector<size_t>(every.begin() + 5, every.begin() + 13));
  ASSERT_TRUE(FlightFrameRows(f, 20, {.to = 1700000000.3}, &rows, &error)) << error;
  // Frames come every 0.05 s here, so each row is shown twice until the window closes on row 3.
  EXPECT_EQ(rows, (std::vector<size_t>{0, 0, 1, 1, 2, 2, 3}));
}

TEST(FlightFrames, RefusesAWindowOutsideTheFlightOrBackwards) {
  const Flight f = Parsed("t,73\n10,0\n20,1\n");
  // NaN needs its own case because every ordered comparison with it is false, so a plain "below
  // start or above end" test would let it through. In the last case both ends lie inside the
  // flight and just their order is wrong.
  const struct {
    FlightWindow window;
    const char *error;
  } cases[] = {
      {{.from = 9.5}, "--from 9.5 s lies outside the flight, 10 to 20 s"},
      {{.to = 20.5}, "--to 20.5 s lies outside the flight, 10 to 20 s"},
      {{.from = NAN}, "--from nan s lies outside the flight, 10 to 20 s"},
      {{.from = 15, .to = 12}, "--from 15 s is after --to 12 s"},
  };
  for (const auto &c : cases) {
    std::vector<size_t> rows;
    std::string error;
    EXPECT_FALSE(FlightFrameRows(f, 10, c.window, &rows, &error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(FlightFrames, RefusesAFlightTooLongForTheFrameRate) {
  // 2000 s is 98001 frames at 49 a second, 100001 at 50.
  const Flight f = Parsed("t,73\n0,0\n2000,1\n");
  std::vector<size_t> rows;
  std::string error;
  // Both ends get a frame, so the count is seconds times rate plus one: 2000 * 49 + 1 = 98001.
  EXPECT_TRUE(FlightFrameRows(f, 49, {}, &rows, &error)) << error;
  EXPECT_EQ(rows.size(), 98001u);
  EXPECT_FALSE(FlightFrameRows(f, 50, {}, &rows, &error));
  EXPECT_EQ(error, "the flight lasts 2000 s: at 50 frames a second that is more than 100000 frames");
  // What counts is the window, not the flight: starting at 1 leaves 1999 s, which is 99951 frames.
  EXPECT_TRUE(FlightFrameRows(f, 50, {.from = 1}, &rows, &error)) << error;
  EXPECT_EQ(rows.size(), 99951u);
  // This window covers the whole flight, yet the message speaks of the window because an end was
  // given.
  EXPECT_FALSE(FlightFrameRows(f, 50, {.to = 2000}, &rows, &error));
  EXPECT_EQ(error, "the window lasts 2000 s: at 50 frames a second that is more than 100000 frames");
}

TEST(SweepSpec, ReadsIdRangeAndSteps) {
  SweepSpec s;
  ASSERT_TRUE(ParseSweepSpec("349=8000:26400:61", &s));
  EXPECT_EQ(s.id, 349u);
  EXPECT_EQ(s.from, 8000);
  EXPECT_EQ(s.to, 26400);
  EXPECT_EQ(s.steps, 61u);
  // The ends may be negative, have an exponent or be nan, and a single step is enough.
  ASSERT_TRUE(ParseSweepSpec("73=-1e2:nan:1", &s));
  EXPECT_EQ(s.from, -100);
  EXPECT_TRUE(std::isnan(s.to));
  // Covers missing, empty and surplus parts, step counts of zero, below zero and over 100000, and
  // an id of 2^32, one more than a uint32_t can hold.
  for (const char *bad : {"", "349", "349=1:2", "=1:2:3", "x=1:2:3", "349=a:2:3", "349=1::3", "349=1:2:0",
                          "349=1:2:100001", "349=1:2:3:4", "349=1:2:-3", "4294967296=1:2:3"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSweepSpec(bad, &s));
  }
}

TEST(SweepSpec, StepsRunFromFirstToLastValueBothIncluded) {
  const struct {
    double from, to;
    uint32_t steps;
    std::vector<double> values;
  } cases[] = {
      {8000, 26400, 5, {8000, 12600, 17200, 21800, 26400}},
      {3, 9, 1, {3}},
      {0.2, 0.9, 2, {0.2, 0.9}}, // 0.2 + (0.9 - 0.2) is one ulp past 0.9
      {-1e308, 1e308, 5, {-1e308, -5e307, 0, 5e307, 1e308}},
      {1e308, -1e308, 3, {1e308, 0, -1e308}},
      {-DBL_MAX, DBL_MAX, 2, {-DBL_MAX, DBL_MAX}},
  };
  // Values are compared exactly, so rounding may not show at the ends. From -1e308 to 1e308 the
  // difference overflows to infinity, so a step can't be computed from to - from directly.
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
    std::vector<double> values;
    for (uint32_t k = 0; k < c.steps; ++k)
      values.push_back(SweepStep(c.from, c.to, c.steps, k));
    EXPECT_EQ(values, c.values);
  }
  // Finite and in order between any finite ends, the last exactly the end.
  for (double to : {DBL_MAX, 1e300, -DBL_MAX, 0.7, 1e-300}) {
    for (uint32_t steps : {2u, 3u, 7u, 4096u}) {
      SCOPED_TRACE(std::to_string(to) + ", " + std::to_string(steps) + " steps");
      // The start has the opposite sign, so each range crosses zero, and a negative end makes the
      // sweep run downward. With DBL_MAX the range is a third wider than a double can hold.
      const double from = -to / 3;
      double before = from;
      for (uint32_t k = 0; k < steps; ++k) {
        const double v = SweepStep(from, to, steps, k);
        ASSERT_TRUE(std::isfinite(v)) << k;
        // Neighbouring steps may be equal, but none may turn back.
        ASSERT_TRUE(to > from ? v >= before : v <= before) << k;
        before = v;
      }
      // After the loop, before holds the last step's value.
      EXPECT_EQ(before, to);
    }
  }
}

TEST(SweepSpec, EndsReadAsEveryNumberIs) {
  for (const NumberText &c : NumberTexts) {
    SCOPED_TRACE(c.text);
    SweepSpec s;
    // The text is tried as the first end, then as the last; the second parse leaves it in s.to for
    // the check below.
    ASSERT_EQ(ParseSweepSpec("73=" + std::string(c.text) + ":100:5", &s), c.number);
    ASSERT_EQ(ParseSweepSpec("73=0:" + std::string(c.text) + ":5", &s), c.number);
    if (c.number) EXPECT_TRUE(SameNumber(s.to, c.value));
  }
  SweepSpec s;
  // Spaces are refused here, though a flight file's cells allow them. The step count takes no hex,
  // and 18446744073709551617 is 2^64 + 1, which would pass as 1 if it wrapped at 64 bits.
  for (const char *bad : {"73= 5:1:2", "73=5 :1:2", "73=1:2: 3", "73=1:2:0x10", "73=1:2:18446744073709551617"})
    EXPECT_FALSE(ParseSweepSpec(bad, &s)) << bad;
}

} // namespace
