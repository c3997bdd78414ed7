// A flight: host variables over time, read from a CSV file, for `animate
// --replay` (the workbench page reads the same format with the same rules).
//
//   t,73,2,349,61
//   0,30,7680,20500,0
//   0.1,30,7680,20500,100
//
// The first line is the header: a time column `t` (seconds) and one column
// per host variable id (1 and above), in any order. Every later line is a
// row of as many numbers (as ParseNumber reads them: decimal, with optional
// sign, fraction and exponent; a variable's may be nan or inf too, time is
// finite); spaces round a cell
// and CR LF line ends are allowed, blank lines only at the end, and a UTF-8
// byte-order mark before the header. Time never goes backwards.
// Windows-free.
#pragma once

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

constexpr size_t MaxFlightRows = 100000;
constexpr size_t MaxFlightVariables = 64;
constexpr size_t MaxFlightFileBytes = size_t(64) << 20;

struct Flight {
  std::vector<uint32_t> ids;               // the variable columns, in file order
  std::vector<double> times;               // seconds, one a row, never decreasing
  std::vector<std::vector<double>> values; // one a row, like `ids`

  // The host variables of row `row`.
  std::map<uint32_t, double> At(size_t row) const;
};

// Reads the text of a flight file; false with a one-line reason that names
// the line ("line 7: ...") when it is not a flight.
bool ParseFlight(const std::string &text, Flight *out, std::string *error);
