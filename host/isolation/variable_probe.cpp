#include "variable_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
// What the callbacks return lies on one line through three values when it
// is off the line by at most this much (relative to it, or to 1).
constexpr double BendSize = 1e-7;
// Values tried between two that show the same drawing, at most, per span.
constexpr int MaxStepsBetween = 512;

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

// What the host shows at one value, and what the callbacks returned there.
struct Seen {
  std::vector<double> shown, given;
};

// Whether what the callbacks returned at x1 lies on the line through what
// they returned at x0 and x2.
bool OnLine(double x0, const Seen &s0, double x1, const Seen &s1, double x2, const Seen &s2) {
  const std::vector<double> &g0 = s0.given, &g1 = s1.given, &g2 = s2.given;
  if (g0.size() != g1.size() || g1.size() != g2.size()) return false;
  auto same = [](double p, double q) { return p == q || (std::isnan(p) && std::isnan(q)); };
  for (size_t k = 0; k < g1.size(); ++k) {
    if (!std::isfinite(g0[k]) || !std::isfinite(g1[k]) || !std::isfinite(g2[k])) {
      if (!same(g0[k], g1[k]) || !same(g1[k], g2[k])) return false;
      continue;
    }
    const double line = g0[k] + (g2[k] - g0[k]) * ((x1 - x0) / (x2 - x0));
    if (std::fabs(g1[k] - line) > BendSize * std::max({1.0, std::fabs(g0[k]), std::fabs(g2[k])})) return false;
  }
  return true;
}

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
    std::vector<double> first, state, given;
    *changes = false;
    const std::vector<double> coarse = ProbeValues(true);
    for (size_t k = 0; k < coarse.size(); ++k) {
      vars[id] = coarse[k];
      if (!shown_(vars, k ? &state : &first, &given)) return false;
      if (k && state != first) return *changes = true, true;
    }
    return true;
  }

  // Where `id` changes the drawing at `vars`. Ends that cannot reach past
  // `known` are not closed again: they are `known`'s.
  bool SpanOf(uint32_t id, Setting vars, const Span &known, Span *out) {
    const At at = [&](double v, Seen *seen) {
      vars[id] = v;
      return shown_(vars, &seen->shown, &seen->given);
    };
    std::vector<double> values = probes_;
    std::vector<Seen> seen(values.size());
    for (size_t k = 0; k < values.size(); ++k)
      if (!at(values[k], &seen[k])) return false;
    size_t first, last;
    Changes(seen, &first, &last);
    if (!LookOutside(at, first, last, &values, &seen)) return false;
    Changes(seen, &first, &last);
    *out = {};
    if (!first) return true;
    out->changes = true;
    out->touched.assign(seen[0].shown.size(), 0);
    for (const Seen &s : seen)
      for (size_t k = 0; k < s.shown.size() && k < seen[0].shown.size(); ++k)
        out->touched[k] |= s.shown[k] != seen[0].shown[k];
    out->low = {values[first - 1], values[first], false};
    out->high = {values[last - 1], values[last], false};
    // Narrows a bracket, keeping the states equal to `reference` on its side.
    Seen state, other;
    auto close = [&](Bracket *br, const std::vector<double> &reference, bool reference_at_a) {
      for (int i = 0; i < MaxBisectionSteps; ++i) {
        double mid = br->a + (br->b - br->a) / 2;
        if (Closed(br->a, mid, br->b)) break;
        if (!at(mid, &state)) return false;
        ((state.shown == reference) == reference_at_a ? br->a : br->b) = mid;
      }
      if (!at(br->a, &state) || !at(br->b, &other)) return false;
      for (size_t k = 0; k < state.shown.size() && k < other.shown.size(); ++k)
        br->jump = br->jump || std::fabs(state.shown[k] - other.shown[k]) > JumpSize;
      return true;
    };
    if (known.changes && out->low.a >= known.low.b)
      out->low = known.low;
    else if (!close(&out->low, seen[first - 1].shown, true))
      return false;
    if (known.changes && out->high.b <= known.high.a) {
      out->high = known.high;
      return true;
    }
    return close(&out->high, seen[last].shown, false);
  }

  // The largest probe value; its negation is the smallest.
  double Farthest() const { return probes_.back(); }

private:
  using At = std::function<bool(double v, Seen *seen)>;

  // Whether [a, b] with `mid` its middle is as narrow as a bracket gets.
  static bool Closed(double a, double mid, double b) {
    double scale = std::max({std::fabs(a), std::fabs(b), MinimumScale});
    return mid <= a || mid >= b || b - a <= ClosedWidth * scale;
  }

  // The first and last index at which the drawing differs from the value
  // before; `first` 0 when it never does.
  static void Changes(const std::vector<Seen> &seen, size_t *first, size_t *last) {
    *first = *last = 0;
    for (size_t k = 1; k < seen.size(); ++k)
      if (seen[k].shown != seen[k - 1].shown) *last = k, *first = *first ? *first : k;
  }

  // Each stretch between neighbouring values outside the span from
  // `first` - 1 to `last` (every stretch when the drawing never changed)
  // where what the callbacks return does not lie on one line with the
  // neighbours' is searched for a value that changes the drawing; those
  // found join `values` in order.
  bool LookOutside(const At &at, size_t first, size_t last, std::vector<double> *values, std::vector<Seen> *seen) {
    const size_t n = values->size();
    std::vector<std::pair<double, Seen>> found;
    int budget = MaxStepsBetween;
    const std::vector<double> &v = *values;
    const std::vector<Seen> &s = *seen;
    for (size_t k = 0; k + 1 < n; ++k) {
      const bool outside = !first || k + 1 < first || k >= last;
      if (!outside || s[k].given == s[k + 1].given) continue;
      const bool straight = (k == 0 || OnLine(v[k - 1], s[k - 1], v[k], s[k], v[k + 1], s[k + 1])) &&
                            (k + 2 >= n || OnLine(v[k], s[k], v[k + 1], s[k + 1], v[k + 2], s[k + 2]));
      if (!straight && !Between(at, v[k], s[k], v[k + 1], s[k + 1], &budget, &found)) return false;
    }
    for (auto &[value, state] : found) {
      size_t at_k = size_t(std::lower_bound(values->begin(), values->end(), value) - values->begin());
      values->insert(values->begin() + long(at_k), value);
      seen->insert(seen->begin() + long(at_k), std::move(state));
    }
    return true;
  }

  // Halves [a, b], whose ends show the same drawing, wherever what the
  // callbacks return bends or jumps, until a value shows another drawing
  // (added to `found`, ending the search of [a, b]) or the bracket closes.
  bool Between(const At &at, double a, const Seen &sa, double b, const Seen &sb, int *budget,
               std::vector<std::pair<double, Seen>> *found) {
    const double mid = a + (b - a) / 2;
    if (Closed(a, mid, b) || *budget <= 0) return true;
    --*budget;
    Seen sm;
    if (!at(mid, &sm)) return false;
    if (sm.shown != sa.shown) return found->push_back({mid, std::move(sm)}), true;
    if (OnLine(a, sa, mid, sm, b, sb)) return true;
    const size_t before = found->size();
    if (!Between(at, a, sa, mid, sm, budget, found)) return false;
    return found->size() != before || Between(at, mid, sm, b, sb, budget, found);
  }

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
