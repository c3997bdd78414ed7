// Numbers as text, and what every reader of one makes of them: the command
// line (--var, --sweep), a request's parameters and a flight file's cells
// read them alike. Spaces are left out: a flight trims its cells, the
// others refuse them.
#pragma once

#include <cmath>

struct NumberText {
  const char *text;
  bool number;  // read as a number at all
  double value; // what it reads as, when it is one
};

inline const NumberText NumberTexts[] = {
    {"152.4", true, 152.4},
    {"-1e3", true, -1000},
    {".5", true, 0.5},
    {"5.", true, 5},
    {"+7", true, 7},
    {"2E3", true, 2000},
    {"nan", true, NAN},
    {"NaN", true, NAN},
    {"inf", true, INFINITY},
    {"+inf", true, INFINITY},
    {"-INF", true, -INFINITY},
    // However many digits: no refusal for length alone.
    {"123456789012345678901234567890123456789012345678901234567890", true, 1.2345678901234568e59},
    {"0.000000000000000000000000000000000000000000000000000000000001", true, 1e-60},
    {"4.9e-324", true, 4.9e-324},
    {"0x10", false, 0},
    {"0x1p4", false, 0},
    {"1e", false, 0},
    {"2e+", false, 0},
    {"e5", false, 0},
    {".", false, 0},
    {"-", false, 0},
    {"", false, 0},
    {"1e999", false, 0},
    {"-1e999", false, 0},
    {"1,5", false, 0},
    {"1..2", false, 0},
    {"+-1", false, 0},
    {"infinity", false, 0},
    {"nan(1)", false, 0},
    {"\vinf", false, 0},
};

// The value as a number reads, nan equal to nan.
inline bool SameNumber(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
