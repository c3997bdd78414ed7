// The search for where each host variable changes a drawing, run on
// drawings made up here: gates that open away from any slider's middle,
// gates that hide at the others' defaults, and ends that must come out as
// the decimals a panel builder would type.
#include "variable_probe.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <gtest/gtest.h>

namespace {

using Vars = std::map<uint32_t, double>;

double Get(const Vars &vars, uint32_t id) {
  auto it = vars.find(id);
  return it == vars.end() ? 0.0 : it->second;
}
double Clamp(double v, double low, double high) { return std::isnan(v) || v < low ? low : v > high ? high : v; }

// A made-up gauge: what it shows at a setting of the variables, and what
// its callbacks return there (nothing unless `gives` says).
struct Drawing {
  const char *name;
  std::vector<uint32_t> ids;
  std::function<std::vector<double>(const Vars &)> shows;
  std::function<std::vector<double>(const Vars &)> gives = nullptr;
};

const ProbedVariable *Find(const std::vector<ProbedVariable> &found, uint32_t id) {
  auto it = std::find_if(found.begin(), found.end(), [&](const ProbedVariable &v) { return v.id == id; });
  return it == found.end() ? nullptr : &*it;
}

std::vector<ProbedVariable> Probe(const Drawing &d, const Vars &start = {}, const std::set<uint32_t> &code_bound = {}) {
  std::vector<ProbedVariable> found;
  ShownFunction shown = [&](const Vars &vars, std::vector<double> *out, std::vector<double> *given) {
    *out = d.shows(vars);
    *given = d.gives ? d.gives(vars) : std::vector<double>{};
    return true;
  };
  EXPECT_TRUE(ProbeVariables(shown, d.ids, start, &found, code_bound)) << d.name;
  return found;
}

TEST(VariableProbe, GatesOpenWhereverTheyAre) {
  // Variable 9 drives a needle held to 100..500 only while 7 is at least
  // `gate` (parked at 600 otherwise); 7 also slides a bar over 0..100, so
  // the middle of its span opens no gate past 50. A gate inside that slide
  // is no edge of 7's span: 9's range is still found, but no switch is named.
  const struct {
    double gate;
    bool at_an_edge;
  } cases[] = {{1234.5, true}, {-20.0, true}, {3e6, true}, {0.25, false}};
  for (const auto &c : cases) {
    const double gate = c.gate;
    Drawing d{"gate", {7, 9}, [gate](const Vars &v) {
                double needle = Get(v, 7) >= gate ? Clamp(Get(v, 9), 100, 500) : 600;
                return std::vector<double>{needle, Clamp(Get(v, 7), 0, 100)};
              }};
    auto found = Probe(d);
    ASSERT_EQ(found.size(), 2u) << gate;
    const ProbedVariable *gated = Find(found, 9), *gating = Find(found, 7);
    ASSERT_TRUE(gated && gating);
    EXPECT_TRUE(gated->changes);
    EXPECT_EQ(gated->low, 100) << "gate at " << gate;
    EXPECT_EQ(gated->high, 500) << "gate at " << gate;
    EXPECT_LE(gating->low, std::min(gate, 0.0));
    EXPECT_GE(gating->high, std::max(gate, 100.0));
    EXPECT_TRUE(gated->switches.empty());
    if (!c.at_an_edge) continue;
    ASSERT_EQ(gating->switches.size(), 1u) << "gate at " << gate;
    EXPECT_EQ(gating->switches[0].at, gate);
    EXPECT_TRUE(gating->switches[0].above);
    EXPECT_EQ(gating->switches[0].enables, std::vector<uint32_t>{9});
  }
}

TEST(VariableProbe, GatesInAGapOrPastAnEndOfTheOpenersSpans) {
  // 5 slides one bar over -250..-200 and another over 200..250, so the
  // middle of its span is 0, in the gap between them. 6 moves a third bar
  // over 9..10 at any setting and a needle over -3000..-2400 only while the
  // gate is open, parked at -2400 (where 6 at 0 puts it): at 5 = 0 the gate
  // shows nothing, and only a value of 5 past the gate's edge opens it.
  const struct {
    double edge;
    bool above; // open from `edge` up, or below it
  } cases[] = {{150, true}, {-150, false}, {689, true}, {-689, false}, {249, true}};
  for (const auto &c : cases) {
    const double edge = c.edge;
    const bool above = c.above;
    Drawing d{"gap", {5, 6}, [edge, above](const Vars &v) {
                const double opener = Get(v, 5);
                const bool open = above ? opener >= edge : opener < edge;
                return std::vector<double>{Clamp(opener, -250, -200), Clamp(opener, 200, 250), Clamp(Get(v, 6), 9, 10),
                                           open ? Clamp(Get(v, 6), -3000, -2400) : -2400};
              }};
    auto found = Probe(d);
    const ProbedVariable *opener = Find(found, 5), *gated = Find(found, 6);
    ASSERT_TRUE(opener && gated);
    SCOPED_TRACE(testing::Message() << "gate " << (above ? "from " : "below ") << edge);
    EXPECT_EQ(gated->low, -3000) << "the needle behind the gate counts";
    EXPECT_EQ(gated->high, 10);
    EXPECT_LE(opener->low, std::min(edge, -250.0));
    EXPECT_GE(opener->high, std::max(edge, 250.0)) << "the gate's edge is in the opener's range";
  }
}

TEST(VariableProbe, GateOntoASliverOfTheScaleBetweenTheValuesTried) {
  // A needle on 4 whose callback parks it off its scale until 4 reaches a
  // gate, then returns a line that leaves the scale again a little past the
  // gate: every value tried either side shows the needle on the same end.
  // Only the callback's result, bending or jumping between two values tried,
  // says where to look. A bar on 4 elsewhere, in some cases, is shown too.
  using Line = std::function<double(double)>;
  const struct {
    const char *name;
    Line callback;
    double low, high;           // the needle's scale
    double bar_low, bar_high;   // the bar's travel; none when equal
    bool changes;               // whether 4 changes the drawing at all
    double span_low, span_high; // where it does
  } cases[] = {
      {"parked below the scale, falling line", [](double v) { return v >= -108.8 ? -7.01 * v - 308.02 : 161.17; }, 447,
       8504.1, 179.9, 195.35, true, -108.8, 195.35},
      {"parked above the scale, rising line", [](double v) { return v >= 2345.6 ? 0.5 * v - 1000 : 5000; }, 100, 180, 0,
       10, true, 0, 2360},
      {"parked above, nothing else", [](double v) { return v >= 0.0521 ? 3 * v : 900; }, 0, 0.2, 0, 0, true, 0.0521,
       0.2 / 3},
      {"a sloped line on both sides", [](double v) { return v >= 613 ? 20 - 2 * (v - 613) : v - 5000; }, 10, 20, 0, 0,
       true, 613, 618},
      {"a gate that opens past the scale", [](double v) { return v >= 50 ? v + 1000 : 2000; }, 0, 10, 0, 0, false, 0,
       100},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto &callback = c.callback;
    const double low = c.low, high = c.high, bar_low = c.bar_low, bar_high = c.bar_high;
    Drawing d{"sliver",
              {4},
              [&](const Vars &v) {
                return std::vector<double>{Clamp(callback(Get(v, 4)), low, high),
                                           bar_low < bar_high ? Clamp(Get(v, 4), bar_low, bar_high) : 0};
              },
              [&](const Vars &v) {
                return std::vector<double>{callback(Get(v, 4)), Get(v, 4)};
              }};
    auto found = Probe(d);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].changes, c.changes);
    auto near = [](double x) { return 1e-6 * std::max(1.0, std::fabs(x)); };
    EXPECT_LE(found[0].low, c.span_low);
    EXPECT_GE(found[0].low, c.span_low - near(c.span_low));
    EXPECT_GE(found[0].high, c.span_high);
    EXPECT_LE(found[0].high, c.span_high + near(c.span_high));
  }
}

TEST(VariableProbe, GateBelowAndGateHiddenAtTheDefaults) {
  // Open below -20: the switch says so.
  Drawing below{"below", {4, 5}, [](const Vars &v) {
                  return std::vector<double>{Get(v, 4) < -20 ? Clamp(Get(v, 5), 10, 30) : 0};
                }};
  auto found = Probe(below);
  const ProbedVariable *gating = Find(found, 4);
  ASSERT_TRUE(gating);
  ASSERT_EQ(gating->switches.size(), 1u);
  EXPECT_EQ(gating->switches[0].at, -20);
  EXPECT_FALSE(gating->switches[0].above);
  EXPECT_EQ(Find(found, 5)->low, 10);
  EXPECT_EQ(Find(found, 5)->high, 30);
  // Parked where 6's value at 0 also puts it: opening the gate changes
  // nothing at the defaults, and 6 changes nothing while it is shut.
  Drawing hidden{"hidden", {3, 6}, [](const Vars &v) {
                   return std::vector<double>{Get(v, 3) >= 777 ? Clamp(Get(v, 6), 40, 90) : 40};
                 }};
  found = Probe(hidden);
  const ProbedVariable *gated = Find(found, 6);
  ASSERT_TRUE(gated);
  EXPECT_TRUE(gated->changes);
  EXPECT_EQ(gated->low, 40);
  EXPECT_EQ(gated->high, 90);
}

TEST(VariableProbe, GateInsideTheGatingVariablesOwnSpan) {
  // 7 slides a bar over 0..100 and opens a gate at 40, inside that slide;
  // 9 moves a second bar at any setting, and a needle only behind the gate.
  Drawing d{"inside", {7, 9}, [](const Vars &v) {
              double needle = Get(v, 7) >= 40 ? Clamp(Get(v, 9), 200, 300) : 250;
              return std::vector<double>{Clamp(Get(v, 7), 0, 100), Clamp(Get(v, 9), 0, 10), needle};
            }};
  auto found = Probe(d);
  const ProbedVariable *gated = Find(found, 9);
  ASSERT_TRUE(gated);
  EXPECT_EQ(gated->low, 0);
  EXPECT_EQ(gated->high, 300) << "the needle behind the gate counts";
}

TEST(VariableProbe, GateInTheMiddleOfASpanFoundBehindAnotherGate) {
  // A (1) slides a bar only while B (2) is at least 50, so A's span is found
  // only once B's switch has been crossed; C (3) moves a needle only while
  // that gate is open and A lies between 40 and 60, the middle of its span.
  // C changes the drawing only if that middle is tried too.
  Drawing d{"gate behind a gate", {1, 2, 3}, [](const Vars &v) {
              const bool open = Get(v, 2) >= 50, middle = Get(v, 1) > 40 && Get(v, 1) < 60;
              return std::vector<double>{open ? Clamp(Get(v, 1), 0, 100) : 0, open && middle ? Get(v, 3) : 0};
            }};
  auto found = Probe(d);
  ASSERT_EQ(found.size(), 3u);
  const ProbedVariable *bar = Find(found, 1), *gated = Find(found, 3);
  ASSERT_TRUE(bar && gated);
  EXPECT_TRUE(bar->changes);
  EXPECT_EQ(bar->low, 0);
  EXPECT_EQ(bar->high, 100);
  EXPECT_TRUE(gated->changes) << "C moves the needle with A at the middle of its span";
}

TEST(VariableProbe, VariableZeroAndVariablesWithoutEffect) {
  Drawing d{"plain", {0, 12, 12, 8}, [](const Vars &v) {
              return std::vector<double>{Get(v, 0) * 1000, Clamp(Get(v, 12), 0, 240)};
            }};
  auto found = Probe(d);
  ASSERT_EQ(found.size(), 2u) << "0 is never a variable, and each id comes once";
  EXPECT_EQ(found[0].id, 8u);
  EXPECT_FALSE(found[0].changes);
  EXPECT_EQ(found[0].low, 0);
  EXPECT_EQ(found[0].high, 100);
  EXPECT_EQ(found[1].id, 12u);
  EXPECT_EQ(found[1].low, 0);
  EXPECT_EQ(found[1].high, 240);
}

TEST(VariableProbe, SlidingDependenceIsNoGate) {
  // A height above ground: 73 slides the bar over its travel where 2 is 0;
  // 2's ends are no gate, so 73's range is not widened by them. 2, bound
  // by the gauge's code, moves the bar wherever 73 puts it: as far above 0
  // as below.
  Drawing d{"height", {2, 73}, [](const Vars &v) {
              return std::vector<double>{Clamp((Get(v, 73) - Get(v, 2) / 256) * 3.2808 / 5000 * 240, 0, 240)};
            }};
  const double travel = 5000 / 3.2808;
  for (bool bound : {false, true}) {
    SCOPED_TRACE(bound ? "2 bound by the code" : "2 as any variable");
    auto found = Probe(d, {}, bound ? std::set<uint32_t>{2} : std::set<uint32_t>{});
    const ProbedVariable *height = Find(found, 73), *ground = Find(found, 2);
    ASSERT_TRUE(height && ground);
    EXPECT_EQ(height->low, 0);
    EXPECT_NEAR(height->high, travel, 1e-6);
    EXPECT_GE(height->high, travel) << "the end covers the span";
    EXPECT_TRUE(height->switches.empty());
    EXPECT_TRUE(ground->switches.empty());
    EXPECT_NEAR(ground->low, -travel * 256, 1e-3);
    EXPECT_LE(ground->low, -travel * 256);
    if (!bound) continue;
    EXPECT_NEAR(ground->high, travel * 256, 1e-3);
    EXPECT_GE(ground->high, travel * 256) << "an airfield above sea level can be set";
  }
}

TEST(VariableProbe, CodeBoundGateKeepsItsSwitch) {
  // A needle on 349 behind a gate that 61, bound by the code, opens at 50:
  // 349 moving over its span changes nothing of 61's but the switch.
  Drawing d{"aoa", {61, 349}, [](const Vars &v) {
              return std::vector<double>{Get(v, 61) >= 50 ? Clamp(Get(v, 349), 8000, 26400) : 30000};
            }};
  auto found = Probe(d, {}, {61});
  const ProbedVariable *gate = Find(found, 61), *drive = Find(found, 349);
  ASSERT_TRUE(gate && drive);
  EXPECT_EQ(gate->low, 0);
  EXPECT_EQ(gate->high, 100);
  ASSERT_EQ(gate->switches.size(), 1u);
  EXPECT_EQ(gate->switches[0].at, 50);
  EXPECT_EQ(drive->low, 8000);
  EXPECT_EQ(drive->high, 26400);
}

TEST(VariableProbe, EndsAreTheShortestDecimalsThatCover) {
  // A slide whose end falls between doubles when computed: 26400 comes out.
  Drawing d{"aoa", {349}, [](const Vars &v) {
              return std::vector<double>{(Clamp(Get(v, 349), 8000, 26400) - 26400) / (8000 - 26400) * 40 * 0.1};
            }};
  auto found = Probe(d);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].low, 8000);
  EXPECT_EQ(found[0].high, 26400);
  const struct {
    double low, high, shortest;
  } cases[] = {
      {7999.999999999998, 8000.000000000002, 8000},
      {0.1 - 1e-17, 0.1 + 1e-17, 0.1},
      {-3, 5, 0},
      {-1e-12, 0, 0}, // an end on 0 is the shortest there is
      {0, 0.3, 0},
      {123.456, 123.456, 123.456},
      {1524.01, 1524.03, 1524.02},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ShortestDecimalWithin(c.low, c.high), c.shortest) << c.low << " .. " << c.high;
}

} // namespace
