// Where each host variable changes a gauge's drawing, found by trying
// values: a search that knows nothing of the module but what it shows and
// what its callbacks return.
//
// A variable's range covers every span over which it changes the drawing
// for some setting of the others. Each variable is first tried with the
// others at the values given; the points where the drawing jumps at an end
// of its span are its switch points. The others are then tried again with
// it on each side of every switch point, at the middle of its span and at
// the two ends of the values tried (where a gate that opens on one side of
// a value, in a gap between its spans or past them, is open at one or the
// other), and so for a variable first found changing the drawing at a
// later setting. At those three only what it opens counts: a height
// above a ground elevation does not widen the height's range by every
// elevation. A variable that still changes nothing is
// tried with each other one across its values, and what that opens is
// tried the same way. A variable that the gauge's code binds (its
// gauge-level slot) and no element's slot names is tried once more with
// each element variable moving over that one's span as found: a ground
// elevation under a height spans as far below and above 0 as the height
// spans, while the height keeps the span found at the others' values.
//
// Two values tried may show the same drawing while the callbacks' results
// between them do not follow one straight line: a gate may park a needle
// off its scale on one side and open onto a sliver of the scale on the
// other, narrower than the spacing of the values tried. Outside the span
// found, the search halves every such stretch where the results bend or
// jump until it meets a value that changes the drawing, or the bend is
// closed. The ends are the shortest decimals within the bracket the search
// closed round them (26400, not 26399.999999999996).
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Where one variable, crossing `at`, makes others change the drawing that
// changed nothing on the other side.
struct VariableSwitch {
  double at;                     // the edge, as the shortest decimal in its bracket
  bool above;                    // true: they change from `at` up; false: below it
  std::vector<uint32_t> enables; // the variables it lets change the drawing, by id
};

// A variable and the span over which it changes the drawing.
struct ProbedVariable {
  uint32_t id;
  double low, high;                     // a variable that only switches: a span round the switch; none: 0 to 100
  bool changes;                         // false when no setting found makes it change the drawing
  std::vector<VariableSwitch> switches; // by `at`
};

// Everything the host shows at a setting of the variables (those not in the
// map read 0), as one comparable list, and in `given` what the module's
// callbacks returned there before the records held it to their ranges (or
// nothing); false with `error` set on a fault.
using ShownFunction =
    std::function<bool(const std::map<uint32_t, double> &vars, std::vector<double> *shown, std::vector<double> *given)>;

// Probes each of `ids` (0 is never a variable and is left out) with the
// others starting at `vars`; those of `code_bound` that are among `ids` are
// the ones bound by the gauge's code alone. False when `shown` fails.
bool ProbeVariables(const ShownFunction &shown, const std::vector<uint32_t> &ids,
                    const std::map<uint32_t, double> &vars, std::vector<ProbedVariable> *out,
                    const std::set<uint32_t> &code_bound = {});

// The decimal with the fewest significant digits in [low, high] (their
// middle when the bracket holds none shorter than 17 digits).
double ShortestDecimalWithin(double low, double high);
