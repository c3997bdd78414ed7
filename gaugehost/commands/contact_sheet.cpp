/*
 * Plans, lays out and draws a sheet of labelled frames. ParseSheetValues reads the given values,
 * and SheetRows turns them, or the probed ranges when none apply, into rows of settings with
 * labels. SheetLayout then needs only the frames' sizes and labels to place everything, and
 * DrawBand paints one row from pictures passed in the same order as its cells. Labels are measured
 * and printed at the same LabelScale, so the line breaks chosen in the layout hold when drawn.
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

// Six significant digits, so 1234567 reads "1.23457e+06"; the longest result, such as
// "-1.23457e+308", is well within the buffer.
std::string Text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*g", LabelDigits, v);
  return text;
}

// The label of a frame: every variable the module reads, in order.
std::vector<std::string> Label(const std::vector<ProbedVariable> &variables, const std::map<uint32_t, double> &vars,
                               const std::map<uint32_t, std::string> &texts) {
  std::vector<std::string> out;
  // The text a value was given as wins over its number, so the label shows what was typed; a
  // variable with neither shows 0.
  for (const ProbedVariable &v : variables) {
    auto text = texts.find(v.id);
    auto value = vars.find(v.id);
    out.push_back(std::to_string(v.id) + "=" +
                  (text != texts.end() ? text->second : Text(value == vars.end() ? 0.0 : value->second)));
  }
  return out;
}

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
      // A shorter list repeats its last value: with 1,2,3 and 7, the third frame has 3 and 7. The
      // list must not be empty or the subtraction wraps; ParseSheetValues refuses empty ones. When
      // an id is given twice, the later list wins.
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
        // The distance grows with the threshold but is at least 0.5, so a switch at 0 is cleared
        // too: at 10 the gate is held at 15 or 5, at 0 it is held at 0.5 or -0.5. When several
        // switches of one variable enable `v`, the last one decides.
        double w = OpenSide * std::max(std::fabs(sw.at), 1.0);
        vars[other.id] = sw.above ? sw.at + w : sw.at - w;
      }
  return vars;
}

} // namespace

bool ParseSheetValues(const std::string &text, SheetValues *out) {
  size_t equals = text.find('=');
  uint32_t id;
  // `id` is set only when ParseVarId succeeds, so the test for 0 has to come last.
  if (equals == std::string::npos || !ParseVarId(std::string_view(text).substr(0, equals), &id) || id == 0)
    return false;
  *out = {id, {}, {}};
  std::stringstream list(text.substr(equals + 1));
  for (std::string item; std::getline(list, item, ',');) {
    double v;
    if (!ParseNumber(item, &v)) return false;
    out->values.push_back(v), out->texts.push_back(item);
  }
  // std::getline yields no item after a final comma, so "5=1," would pass as "5=1" without the
  // second test. `text` holds at least the '=' here, so back() is valid.
  return !out->values.empty() && text.back() != ',';
}

std::vector<std::vector<SheetFrame>> SheetRows(const std::vector<ProbedVariable> &variables,
                                               const std::vector<SheetValues> &given) {
  // Values for variables this module does not read are dropped; if none remain, the module falls
  // back to its default rows.
  std::vector<const SheetValues *> mine;
  for (const SheetValues &g : given)
    if (std::any_of(variables.begin(), variables.end(), [&](const ProbedVariable &v) { return v.id == g.id; }))
      mine.push_back(&g);
  if (!mine.empty()) return {GivenRow(variables, mine)};
  // A module that reads no variables still gets one frame, with no values and no label.
  if (variables.empty()) return {{SheetFrame{}}};
  std::vector<std::vector<SheetFrame>> rows;
  for (const ProbedVariable &v : variables) {
    std::vector<SheetFrame> row;
    for (int k = 0; k < SheetDefaultSteps; ++k) {
      SheetFrame f{Defaults(variables, v.id), {}};
      // Spreads the steps evenly with both ends included: a range of 0 to 100 gives 0, 20, 40, 60,
      // 80 and 100.
      f.vars[v.id] = v.low + (v.high - v.low) * k / (SheetDefaultSteps - 1);
      f.label = Label(variables, f.vars, {});
      row.push_back(f);
    }
    rows.push_back(row);
  }
  return rows;
}

namespace {

constexpr const char *Ellipsis = "...";

bool Fits(const std::string &text, int column) { return RgbImage::TextWidth(text, LabelScale) <= column; }

// Where the letter after the one at `at` starts: UTF-8 lead bytes only.
size_t NextLetter(const std::string &text, size_t at) {
  constexpr unsigned char ContinuationMask = 0xC0, Continuation = 0x80;
  // Steps at least one byte, then over continuation bytes (10xxxxxx), so a two-byte letter at 0
  // gives 2.
  do
    ++at;
  while (at < text.size() && (static_cast<unsigned char>(text[at]) & ContinuationMask) == Continuation);
  return at;
}

// The longest start of `text` that fits, one letter at the least.
size_t FittingStart(const std::string &text, int column) {
  // Starts with one letter even if that is too wide, so that the loop in EntryLines that cuts a
  // word removes something on each turn and ends.
  size_t end = NextLetter(text, 0);
  for (size_t next; end < text.size() && Fits(text.substr(0, next = NextLetter(text, end)), column);)
    end = next;
  return end;
}

// One entry in lines that fit: broken at its spaces, a word too wide at
// its letters; past SheetEntryLines, the last shortened to end "...".
std::vector<std::string> EntryLines(const std::string &entry, int column) {
  std::vector<std::string> lines;
  std::string line;
  size_t from = 0;
  // `<=` lets an empty entry through once, and it comes out as one empty line. After the last word
  // `from` is size + 1, which ends the loop.
  while (from <= entry.size()) {
    size_t space = std::min(entry.find(' ', from), entry.size());
    const std::string word = entry.substr(from, space - from);
    from = space + 1;
    const std::string joined = line.empty() ? word : line + " " + word;
    if (Fits(joined, column)) {
      line = joined;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    // What is left of a cut word stays in `line`, so the next word can still join it.
    for (line = word; !Fits(line, column);) {
      const size_t end = FittingStart(line, column);
      lines.push_back(line.substr(0, end));
      line.erase(0, end);
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  if (lines.size() <= size_t(SheetEntryLines)) return lines;
  lines.resize(SheetEntryLines);
  std::string &last = lines.back();
  // Bytes are dropped only as far as the dots need room; a short last line just gets them added.
  while (!last.empty() && !Fits(last + Ellipsis, column))
    last.pop_back();
  while (!last.empty() && (static_cast<unsigned char>(last.back()) & 0xC0) == 0xC0)
    last.pop_back(); // no letter cut after its first byte
  last += Ellipsis;
  return lines;
}

} // namespace

std::vector<std::string> SheetLayout::LabelLines(const std::vector<std::string> &label, int column) {
  std::string line;
  for (const std::string &entry : label)
    line += (line.empty() ? "" : LabelSeparator) + entry;
  // All entries share one line if that fits; otherwise none do, and each entry starts a line of
  // its own.
  if (Fits(line, column)) return {line};
  std::vector<std::string> lines;
  for (const std::string &entry : label)
    for (std::string &l : EntryLines(entry, column))
      lines.push_back(std::move(l));
  return lines;
}

SheetLayout::SheetLayout(const std::vector<std::vector<SheetCell>> &rows) {
  int64_t top = Margin;
  for (const auto &row : rows) {
    // The first band also holds the sheet's top margin; later ones start at their frames, as the
    // band above ends with the margin between them. With frames 200 high and one label line, the
    // first band is 16+200+6+18+16 = 256 high and the next 240.
    Band band{.top = bands_.empty() ? Margin : 0, .height = 0, .cells = {}};
    int64_t x = Margin;
    int tallest = 0, lines = 0;
    for (const SheetCell &cell : row) {
      const int zoom = cell.width < SheetZoomBelow ? Zoom : 1;
      const int w = cell.width * zoom, h = cell.height * zoom, column = std::max(w, SheetMinColumn);
      // `x` is clamped only in the stored cell, to fit an int. `width_` is computed from the full
      // 64-bit `x`, so a caller can still see that a sheet is wider than SheetMaxWidth.
      band.cells.push_back({int(std::min(x, SheetMaxWidth)), column, zoom, w, h, LabelLines(cell.label, column)});
      x += column + Gap;
      tallest = std::max(tallest, h), lines = std::max(lines, int(band.cells.back().lines.size()));
    }
    // The loop leaves one Gap too many after the last column. Two columns of 160 leave x at 360,
    // and the width is 360+16-12 = 364.
    width_ = std::max(width_, x + Margin - Gap);
    const int64_t next = top + tallest + LabelTop + lines * LabelLine + Margin;
    band.height = int(next - (bands_.empty() ? 0 : top));
    bands_.push_back(std::move(band));
    top = next;
  }
  width_ = std::max<int64_t>(width_, 2 * Margin);
  height_ = rows.empty() ? Margin : top;
}

RgbImage SheetLayout::DrawBand(size_t row, const std::vector<RgbImage> &frames) const {
  const Band &band = bands_[row];
  RgbImage out(int(width_), band.height, Paper);
  for (size_t i = 0; i < band.cells.size() && i < frames.size(); ++i) {
    const Placed &p = band.cells[i];
    const RgbImage &image = frames[i];
    // A frame narrower than its column is centred in it.
    const int left = p.x + (p.column - p.width) / 2;
    // Dividing by the zoom repeats source pixels: at zoom 2, columns 0 and 1 both read source
    // column 0. Each picture must therefore be as large as its cell was declared.
    for (int py = 0; py < p.height; ++py)
      for (int px = 0; px < p.width; ++px)
        out.Set(left + px, band.top + py, image.at(px / p.zoom, py / p.zoom));
    for (size_t k = 0; k < p.lines.size(); ++k) {
      const int text_x = p.x + (p.column - RgbImage::TextWidth(p.lines[k], LabelScale)) / 2;
      out.PrintText(text_x, band.top + p.height + LabelTop + int(k) * LabelLine, p.lines[k], Ink, LabelScale);
    }
  }
  return out;
}
