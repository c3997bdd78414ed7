#include "variable_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

// Probe values: 0 and ±1, 2, 5 times each power of ten from 10^-3 to 10^8.
constexpr int FirstDecade = -3, LastDecade = 8;
// A bracket is closed when this narrow, relative to its ends (or to
// MinimumScale), or after MaxBisectionSteps halvings.
constexpr double ClosedWidth = 1e-11, MinimumScale = 1e-3;
constexpr int MaxBisectionSteps = 64;
// States that differ by more than this across a closed bracket differ by a
// jump, not by a slope: the drawing switches there.
constexpr double JumpSize = 1e-4;
// How far past a closed bracket an end may be put to make it shorter.
constexpr double EndSlack = 1e-9;
// Settings of the others tried, at most: the given one, each variable at
// its span's middle and at both ends of the probe values, each side of
// every edge where the drawing jumps (and of the edges those show: a gate
// behind a gate).
constexpr size_t MaxSettings = 48;
// What a variable that changes nothing is offered.
constexpr double NoEffectLow = 0, NoEffectHigh = 100;
constexpr int ShortestDigits = 17;
// A span this narrow (relative) is a switch.
constexpr double SwitchWidth = 1e-9;
// A variable bound in the gauge's code is tried with each element variable
// at this many steps across that one's range, ends included, plus one.
constexpr int AcrossSteps = 4;

using Setting = std::map<uint32_t, double>;

// Probe values, or with `coarse` only 0 and ±1 times each power of ten.
std::vector<double> ProbeValues(bool coarse = false) {
  const std::vector<double> mantissas = coarse ? std::vector<double>{1.0} : std::vector<double>{1.0, 2.0, 5.0};
  std::vector<double> probes = {0.0};
  for (int e = FirstDecade; e <= LastDecade; ++e)
    for (double mantissa : mantissas)
      probes.push_back(mantissa * std::pow(10.0, e)), probes.push_back(-mantissa * std::pow(10.0, e));
  std::sort(probes.begin(), probes.end());
  return probes;
}

// A bracket the search closed: the drawing is one thing at `a`, another at
// `b`; a < b. `jump` when it switches there rather than slides.
struct Bracket {
  double a, b;
  bool jump;
};

// Where one variable changes the drawing at one setting of the others.
struct Span {
  bool changes = false;
  Bracket low{}, high{};        // where it starts changing, and where it stops
  std::vector<uint8_t> touched; // per entry of what is shown: 1 where it changes that
};

class Prober {
public:
  explicit Prober(const ShownFunction &shown) : shown_(shown), probes_(ProbeValues()) {}

  // Whether `id` changes anything across the coarse probe values at `vars`.
  bool ChangesAnywhere(uint32_t id, Setting vars, bool *changes) {
    std::vector<double> first, state;
    *changes = false;
    const std::vector<double> coarse = ProbeValues(true);
    for (size_t k = 0; k < coarse.size(); ++k) {
      vars[id] = coarse[k];
      if (!shown_(vars, k ? &state : &first)) return false;
      if (k && state != first) return *changes = true, true;
    }
    return true;
  }

  // Where `id` changes the drawing at `vars`. Ends that cannot reach past
  // `known` are not closed again: they are `known`'s.
  bool SpanOf(uint32_t id, Setting vars, const Span &known, Span *out) {
    auto at = [&](double v, std::vector<double> *state) {
      vars[id] = v;
      return shown_(vars, state);
    };
    std::vector<std::vector<double>> states(probes_.size());
    for (size_t k = 0; k < probes_.size(); ++k)
      if (!at(probes_[k], &states[k])) return false;
    size_t first = 0, last = 0;
    for (size_t k = 1; k < probes_.size(); ++k)
      if (states[k] != states[k - 1]) last = k, first = first ? first : k;
    *out = {};
    if (!first) return true;
    out->changes = true;
    out->touched.assign(states[0].size(), 0);
    for (const std::vector<double> &state : states)
      for (size_t k = 0; k < state.size() && k < states[0].size(); ++k)
        out->touched[k] |= state[k] != states[0][k];
    out->low = {probes_[first - 1], probes_[first], false};
    out->high = {probes_[last - 1], probes_[last], false};
    // Narrows a bracket, keeping the states equal to `reference` on its side.
    std::vector<double> state, other;
    auto close = [&](Bracket *br, const std::vector<double> &reference, bool reference_at_a) {
      for (int i = 0; i < MaxBisectionSteps; ++i) {
        double mid = br->a + (br->b - br->a) / 2;
        double scale = std::max({std::fabs(br->a), std::fabs(br->b), MinimumScale});
        if (mid <= br->a || mid >= br->b || br->b - br->a <= ClosedWidth * scale) break;
        if (!at(mid, &state)) return false;
        ((state == reference) == reference_at_a ? br->a : br->b) = mid;
      }
      if (!at(br->a, &state) || !at(br->b, &other)) return false;
      for (size_t k = 0; k < state.size() && k < other.size(); ++k)
        br->jump = br->jump || std::fabs(state[k] - other[k]) > JumpSize;
      return true;
    };
    if (known.changes && out->low.a >= known.low.b)
      out->low = known.low;
    else if (!close(&out->low, states[first - 1], true))
      return false;
    if (known.changes && out->high.b <= known.high.a) {
      out->high = known.high;
      return true;
    }
    return close(&out->high, states[last], false);
  }

  // The largest probe value; its negation is the smallest.
  double Farthest() const { return probes_.back(); }

private:
  const ShownFunction &shown_;
  std::vector<double> probes_;
};

// The widest span seen of one variable, over every setting tried.
struct Hull {
  Span span;
  void Merge(const Span &s) {
    if (!s.changes) return;
    if (!span.changes) {
      span = s;
      return;
    }
    if (s.low.b < span.low.b) span.low = s.low;
    if (s.high.a > span.high.a) span.high = s.high;
    span.touched.resize(std::max(span.touched.size(), s.touched.size()), 0);
    for (size_t k = 0; k < s.touched.size(); ++k)
      span.touched[k] |= s.touched[k];
  }
  // Whether `s` changes something this hull has never seen change.
  bool Widens(const Span &s) const {
    for (size_t k = 0; k < s.touched.size(); ++k)
      if (s.touched[k] && (k >= span.touched.size() || !span.touched[k])) return true;
    return false;
  }
};

// An edge of one variable, found at one setting.
struct Edge {
  uint32_t id;
  size_t setting;
  Bracket bracket;
};

struct Search {
  const std::vector<uint32_t> &ids;
  const std::set<uint32_t> &code_bound; // bound by the gauge's code alone, in no element's slot
  Prober prober;
  std::vector<Setting> tried;
  std::vector<std::pair<Setting, bool>> queued; // with whether all it shows counts (see Try)
  std::vector<std::set<uint32_t>> changing;     // per setting tried: the ids that change the drawing there
  std::map<uint32_t, Hull> hulls;
  std::vector<Edge> edges;

  size_t Index(const Setting &s) const { return size_t(std::find(tried.begin(), tried.end(), s) - tried.begin()); }

  void Enqueue(const Setting &s, bool whole) {
    bool waiting = std::any_of(queued.begin(), queued.end(), [&](const auto &q) { return q.first == s; });
    if (Index(s) == tried.size() && !waiting && tried.size() + queued.size() < MaxSettings)
      queued.push_back({s, whole});
  }

  // Probes every variable at `s`; queues each side of the new edges where
  // the drawing jumps, and with `middles` (or where it first changes the
  // drawing) each variable at its span's middle and at both ends of the
  // probe values: a gate on one side of a value is open at one of them,
  // wherever the value lies. Unless
  // `whole`, only what opens a gate counts towards the ranges:
  // a variable that slides what another shows (a height above a ground
  // elevation) does not widen the other's range, one that hides a switch does.
  bool Try(const Setting &s, bool middles, bool whole) {
    size_t index = tried.size();
    tried.push_back(s);
    changing.emplace_back();
    for (uint32_t id : ids) {
      Span &hull = hulls[id].span, span;
      const Span before = hull;
      if (!prober.SpanOf(id, s, before, &span)) return false;
      if (!span.changes) continue;
      changing[index].insert(id);
      // Where it changes what it changed nowhere before, a gate has opened.
      const bool counts = whole || hulls[id].Widens(span);
      if (counts) hulls[id].Merge(span);
      for (const Bracket &br : {span.low, span.high}) {
        bool known = before.changes && (br.a == before.low.a || br.a == before.high.a);
        if (!br.jump || known) continue;
        if (!counts) hulls[id].Merge({true, br, br, {}});
        edges.push_back({id, index, br});
        for (double side : {br.a, br.b}) {
          Setting n = s;
          n[id] = side;
          Enqueue(n, true);
        }
      }
      if (middles || !before.changes)
        for (double v : {span.low.b + (span.high.a - span.low.b) / 2, -prober.Farthest(), prober.Farthest()}) {
          Setting n = s;
          n[id] = v;
          Enqueue(n, false);
        }
    }
    return true;
  }

  bool Drain() {
    while (!queued.empty()) {
      auto [s, whole] = queued.front();
      queued.erase(queued.begin());
      if (!Try(s, false, whole)) return false;
    }
    return true;
  }

  // A variable still without effect, tried with each other one across the
  // coarse probe values: the first setting of each at which it changes
  // something is probed as a whole.
  bool Sweep(uint32_t id, const Setting &start) {
    for (uint32_t other : ids) {
      if (other == id) continue;
      for (double v : ProbeValues(true)) {
        Setting s = start;
        s[other] = v;
        bool changes;
        if (!prober.ChangesAnywhere(id, s, &changes)) return false;
        if (!changes) continue;
        Enqueue(s, true);
        break;
      }
    }
    return true;
  }

  // A variable bound in the gauge's code, probed again with each element
  // variable moving over that one's own span as found: what it shows may
  // be set against theirs (a ground elevation under a height), so its span
  // moves with them and every span it takes counts whole.
  bool AcrossElements(uint32_t id, const Setting &start) {
    for (uint32_t other : ids) {
      const Span moved = hulls[other].span;
      if (other == id || code_bound.count(other) || !moved.changes) continue;
      for (int k = 0; k <= AcrossSteps; ++k) {
        Setting s = start;
        s[other] = moved.low.b + (moved.high.a - moved.low.b) * k / AcrossSteps;
        Span span;
        if (!prober.SpanOf(id, s, hulls[id].span, &span)) return false;
        hulls[id].Merge(span);
      }
    }
    return true;
  }

  bool Run(const Setting &start) {
    if (!Try(start, true, true) || !Drain()) return false;
    for (uint32_t id : ids)
      if (!hulls[id].span.changes && (!Sweep(id, start) || !Drain())) return false;
    for (uint32_t id : code_bound)
      if (!AcrossElements(id, start)) return false;
    return true;
  }

  std::vector<VariableSwitch> SwitchesOf(uint32_t id) const {
    std::vector<VariableSwitch> out;
    for (const Edge &e : edges) {
      if (e.id != id) continue;
      Setting lo = tried[e.setting], hi = lo;
      lo[id] = e.bracket.a, hi[id] = e.bracket.b;
      size_t at_lo = Index(lo), at_hi = Index(hi);
      if (at_lo == tried.size() || at_hi == tried.size()) continue;
      for (bool above : {true, false}) {
        const std::set<uint32_t> &on = changing[above ? at_hi : at_lo], &off = changing[above ? at_lo : at_hi];
        VariableSwitch sw{ShortestDecimalWithin(e.bracket.a, e.bracket.b), above, {}};
        for (uint32_t other : on)
          if (other != id && !off.count(other)) sw.enables.push_back(other);
        if (sw.enables.empty()) continue;
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const VariableSwitch &o) { return o.at == sw.at && o.above == sw.above; });
        if (same == out.end()) {
          out.push_back(sw);
          continue;
        }
        for (uint32_t other : sw.enables)
          if (std::find(same->enables.begin(), same->enables.end(), other) == same->enables.end())
            same->enables.push_back(other);
        std::sort(same->enables.begin(), same->enables.end());
      }
    }
    std::sort(out.begin(), out.end(), [](const VariableSwitch &x, const VariableSwitch &y) { return x.at < y.at; });
    return out;
  }
};

ProbedVariable Result(uint32_t id, const Hull &hull) {
  ProbedVariable v{id, NoEffectLow, NoEffectHigh, hull.span.changes, {}};
  if (!v.changes) return v;
  const Span &s = hull.span;
  if (s.high.b - s.low.a <= SwitchWidth * std::max(1.0, std::fabs(s.high.b))) {
    double at = ShortestDecimalWithin(s.low.a, s.high.b), w = std::max(std::fabs(at), 1.0);
    v.low = at - w, v.high = at + w;
  } else {
    // Covering the span: low at most where it starts changing, high at least where it stops.
    auto slack = [](double x) { return EndSlack * std::max(std::fabs(x), MinimumScale); };
    v.low = ShortestDecimalWithin(std::min(s.low.a, s.low.b - slack(s.low.b)), s.low.b);
    v.high = ShortestDecimalWithin(s.high.a, std::max(s.high.b, s.high.a + slack(s.high.a)));
  }
  return v;
}

} // namespace

double ShortestDecimalWithin(double low, double high) {
  if (low > high) std::swap(low, high);
  if (low <= 0 && high >= 0) return 0;
  const double middle = low + (high - low) / 2;
  for (int digits = 1; digits <= ShortestDigits; ++digits) {
    char text[40];
    std::snprintf(text, sizeof text, "%.*e", digits - 1, middle);
    double d = std::strtod(text, nullptr);
    if (d >= low && d <= high) return d;
  }
  return middle;
}

bool ProbeVariables(const ShownFunction &shown, const std::vector<uint32_t> &given_ids, const Setting &vars,
                    std::vector<ProbedVariable> *out, const std::set<uint32_t> &given_code_bound) {
  std::vector<uint32_t> ids;
  for (uint32_t id : given_ids)
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  std::set<uint32_t> code_bound;
  for (uint32_t id : given_code_bound)
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) code_bound.insert(id);
  Search search{ids, code_bound, Prober(shown), {}, {}, {}, {}, {}};
  if (!search.Run(vars)) return false;
  out->clear();
  for (uint32_t id : ids) {
    ProbedVariable v = Result(id, search.hulls[id]);
    v.switches = search.SwitchesOf(id);
    out->push_back(v);
  }
  return true;
}
