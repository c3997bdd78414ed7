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

// A drawn frame and its label.
struct SheetPicture {
  RgbImage image;
  std::vector<std::string> label;
};
// The rows one under another on paper, each frame's label under it (on
// one line where it fits, else a line per variable); a gauge narrower than
// SheetZoomBelow pixels is drawn twice as large.
constexpr int SheetZoomBelow = 100;
RgbImage LayOutSheet(const std::vector<std::vector<SheetPicture>> &rows);
