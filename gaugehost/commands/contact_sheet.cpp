/*
 * Plans and assembles a sheet of labelled gauge pictures. ParseSheetValues reads one variable's
 * list of values, SheetRows turns such lists, or the probed ranges when none apply, into rows of
 * frames with variables and labels, and LayOutSheet places the finished pictures on one image.
 * LayOutSheet goes over the rows twice, first to measure and then to draw, so both passes must use
 * the same spacing.
 */
#include "contact_sheet.h"

#include "decimal_text.h"
#include "variable_id.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

constexpr int Zoom = 2, Margin = 16, Gap = 12, LabelScale = 2, LabelTop = 6, LabelLine = 18;
constexpr Rgb8 Paper{236, 236, 232}, Ink{20, 20, 20};
constexpr const char *LabelSeparator = "  ";
// A default frame's value in text: enough digits to tell the steps apart.
constexpr int LabelDigits = 6;
// How far to the open side of a switch a gate is held, in units of max(|at|, 1).
constexpr double OpenSide = 0.5;

std::string Text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", LabelDigits, v);
  return text;
}

// The label of a frame: every variable the module reads, in order.
std::vector<std::string> Label(const std::vector<ProbedVariable> &variables, const std::map<uint32_t, double> &vars,
                               const std::map<uint32_t, std::string> &texts) {
  std::vector<std::string> out;
  for (const ProbedVariable &v : variables) {
    // A given value is shown as it was typed; otherwise the number is formatted, and a variable
    // absent from `vars` reads as 0.
    auto text = texts.find(v.id);
    auto value = vars.find(v.id);
    out.push_back(std::to_string(v.id) + "=" +
                  (text != texts.end() ? text->second : Text(value == vars.end() ? 0.0 : value->second)));
  }
  return out;
}

// One frame per position in the longest list; a shorter list holds its last value. With 1=0,5,10
// and 2=7 there are three frames, and variable 2 is 7 in each. No list may be empty, since `size()
// - 1` would wrap; ParseSheetValues refuses empty ones.
std::vector<SheetFrame> GivenRow(const std::vector<ProbedVariable> &variables,
                                 const std::vector<const SheetValues *> &given) {
  size_t columns = 0;
  for (const SheetValues *g : given)
    columns = std::max(columns, g->values.size());
  std::vector<SheetFrame> row;
  for (size_t k = 0; k < columns; ++k) {
    SheetFrame f;
    std::map<uint32_t, std::string> texts;
    for (const SheetValues *g : given) {
      size_t at = std::min(k, g->values.size() - 1);
      f.vars[g->id] = g->values[at], texts[g->id] = g->texts[at];
    }
    f.label = Label(variables, f.vars, texts);
    row.push_back(f);
  }
  return row;
}

// The other variables as a row of `v` sees them: 0, or on the open side
// of a switch that lets `v` change the drawing.
std::map<uint32_t, double> Defaults(const std::vector<ProbedVariable> &variables, uint32_t v) {
  std::map<uint32_t, double> vars;
  for (const ProbedVariable &other : variables)
    for (const VariableSwitch &sw : other.switches)
      if (other.id != v && std::count(sw.enables.begin(), sw.enables.end(), v)) {
        // The distance grows with the threshold but is at least 0.5: a switch at 0.2 that opens
        // above gives 0.7, one at 10 gives 15, or 5 when it opens below. If several switches of
        // one variable enable `v`, the last one wins.
        double w = OpenSide * std::max(std::fabs(sw.at), 1.0);
        vars[other.id] = sw.above ? sw.at + w : sw.at - w;
      }
  return vars;
}

} // namespace

bool ParseSheetValues(const std::string &text, SheetValues *out) {
  size_t equals = text.find('=');
  uint32_t id;
  if (equals == std::string::npos || !ParseVarId(std::string_view(text).substr(0, equals), &id) || id == 0)
    return false;
  *out = {id, {}, {}};
  std::stringstream list(text.substr(equals + 1));
  for (std::string item; std::getline(list, item, ',');) {
    double v;
    if (!ParseNumber(item, &v)) return false;
    out->values.push_back(v), out->texts.push_back(item);
  }
  // getline yields no item after a final comma, so "5=1," would pass as one value without the
  // check on the last character.
  return !out->values.empty() && text.back() != ',';
}

std::vector<std::vector<SheetFrame>> SheetRows(const std::vector<ProbedVariable> &variables,
                                               const std::vector<SheetValues> &given) {
  std::vector<const SheetValues *> mine;
  for (const SheetValues &g : given)
    if (std::any_of(variables.begin(), variables.end(), [&](const ProbedVariable &v) { return v.id == g.id; }))
      mine.push_back(&g);
  // Lists for variables the module doesn't read were dropped above; if none is left, the default
  // rows are used as though nothing had been given.
  if (!mine.empty()) return {GivenRow(variables, mine)};
  if (variables.empty()) return {{SheetFrame{}}};
  std::vector<std::vector<SheetFrame>> rows;
  for (const ProbedVariable &v : variables) {
    std::vector<SheetFrame> row;
    for (int k = 0; k < SheetDefaultSteps; ++k) {
      SheetFrame f{Defaults(variables, v.id), {}};
      // Runs evenly from `low` at k = 0 to `high` at the last step, both included, so
      // SheetDefaultSteps must be at least 2 to keep the divisor above zero.
      f.vars[v.id] = v.low + (v.high - v.low) * k / (SheetDefaultSteps - 1);
      f.label = Label(variables, f.vars, {});
      row.push_back(f);
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

// A label on one line where it fits under its frame, else a line per entry.
std::vector<std::string> LabelLines(const std::vector<std::string> &label, int width) {
  std::string line;
  for (const std::string &entry : label)
    line += (line.empty() ? "" : LabelSeparator) + entry;
  // An empty label still returns one blank line, so its row keeps the height of a line.
  if (label.size() <= 1 || RgbImage::TextWidth(line, LabelScale) <= width) return {line};
  return label;
}

} // namespace

RgbImage LayOutSheet(const std::vector<std::vector<SheetPicture>> &given_rows) {
  auto zoom = [](const RgbImage &image) { return image.width < SheetZoomBelow ? Zoom : 1; };
  std::vector<std::vector<SheetPicture>> rows = given_rows;
  // Labels are split before measuring, because the number of lines sets the row's height.
  for (auto &row : rows)
    for (SheetPicture &p : row)
      p.label = LabelLines(p.label, p.image.width * zoom(p.image));
  int width = 0, height = Margin;
  for (const auto &row : rows) {
    int w = Margin, tallest = 0, lines = 0;
    for (const SheetPicture &p : row) {
      w += p.image.width * zoom(p.image) + Gap;
      tallest = std::max(tallest, p.image.height * zoom(p.image)), lines = std::max(lines, int(p.label.size()));
    }
    // Each picture added a gap after itself; the last one is traded for the right margin. Two
    // pictures drawn 300 wide give 16 + 312 + 312 + 16 - 12 = 644.
    width = std::max(width, w + Margin - Gap);
    height += tallest + LabelTop + lines * LabelLine + Margin;
  }
  RgbImage sheet(std::max(width, 2 * Margin), height, Paper);
  int y = Margin;
  for (const auto &row : rows) {
    int x = Margin, tallest = 0, lines = 0;
    for (const SheetPicture &p : row) {
      const int z = zoom(p.image), w = p.image.width * z, h = p.image.height * z;
      // Integer division repeats each source pixel as a z by z block, so enlarged pictures stay
      // sharp.
      for (int py = 0; py < h; ++py)
        for (int px = 0; px < w; ++px)
          sheet.Set(x + px, y + py, p.image.at(px / z, py / z));
      for (size_t i = 0; i < p.label.size(); ++i) {
        int text_x = x + (w - RgbImage::TextWidth(p.label[i], LabelScale)) / 2;
        sheet.PrintText(text_x, y + h + LabelTop + int(i) * LabelLine, p.label[i], Ink, LabelScale);
      }
      x += w + Gap;
      tallest = std::max(tallest, h), lines = std::max(lines, int(p.label.size()));
    }
    // Must advance by what the measuring pass added for this row, or later rows would run off the
    // sheet.
    y += tallest + LabelTop + lines * LabelLine + Margin;
  }
  return sheet;
}
