// What `gaugehost sheet` draws: each module at rows of settings, every
// frame labelled with the values it was drawn at, on one sheet.
//
// A module whose variables are given (--var ID=V1,V2,...) gets one row, as
// long as its longest list; a shorter list holds its last value, and a
// variable not given reads 0. A module none of whose variables is given
// gets a row per variable: that variable across its range in six steps,
// the others at 0, except that a variable which lets it change the drawing
// (a gate) is held on its open side. Windows-free.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "image.h"
#include "variable_probe.h"

constexpr int SheetDefaultSteps = 6;

// One --var ID=V1,V2,...: the values in order, with the text each was given as.
struct SheetValues {
  uint32_t id = 0;
  std::vector<double> values;
  std::vector<std::string> texts;
};
// False when the text is not ID=V1,V2,... with ID a host variable (not 0)
// and each V a number as a request gives it (nan and inf too).
bool ParseSheetValues(const std::string &text, SheetValues *out);

// One frame: the host variables it is drawn at, and its label, a line per variable.
struct SheetFrame {
  std::map<uint32_t, double> vars;
  std::vector<std::string> label;
};

// The rows of frames for a module that reads `variables` (as the range
// search found them).
std::vector<std::vector<SheetFrame>> SheetRows(const std::vector<ProbedVariable> &variables,
                                               const std::vector<SheetValues> &given);

// A frame as the sheet lays it out before it is drawn: its size (every
// frame of a gauge is the size of its background) and its label.
struct SheetCell {
  int width = 0, height = 0;
  std::vector<std::string> label;
};

// Where everything on a sheet goes: the rows one under another on paper,
// each frame's label under it, on one line where it fits the frame's
// column, else an entry a line, an entry too wide broken into lines at its
// spaces (a word too wide at its letters), at most SheetEntryLines lines
// an entry, the last ending "..." when the entry is longer. A column is
// as wide as its frame, and at least SheetMinColumn pixels, so that no
// label reaches into its neighbour's; a gauge narrower than SheetZoomBelow
// pixels is drawn twice as large. The sheet is drawn a row's band at a
// time, so that it is never held whole.
constexpr int SheetZoomBelow = 100, SheetMinColumn = 160, SheetEntryLines = 3;
// The widest sheet drawn: a band of rows this wide is still small enough
// to hold, and picture viewers open it.
constexpr int64_t SheetMaxWidth = 32768;
class SheetLayout {
public:
  explicit SheetLayout(const std::vector<std::vector<SheetCell>> &rows);
  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  size_t rows() const { return bands_.size(); }
  // Row `row`'s band of the sheet, from the top of its frames (the first
  // from the sheet's top) to the next row's: `frames` holds a picture per
  // frame of the row, each of its cell's size.
  RgbImage DrawBand(size_t row, const std::vector<RgbImage> &frames) const;
  // The label lines of a frame of that width (zoomed), as drawn.
  static std::vector<std::string> LabelLines(const std::vector<std::string> &label, int column);

private:
  struct Placed {
    int x, column, zoom, width, height; // the column's left edge and width; the frame as drawn
    std::vector<std::string> lines;
  };
  struct Band {
    int top, height; // in the band: where the frames start
    std::vector<Placed> cells;
  };
  std::vector<Band> bands_;
  int64_t width_ = 0, height_ = 0;
};
