/*
 * Turns CSV text into a Flight, or gives a one-line reason why it is not one. ParseFlight walks
 * the text line by line: the first line goes through ParseHeader, which settles the time column
 * and the variable ids, and later ones through ParseRow, which appends a time and its values. The
 * header has to come first, since rows are checked against its width and split by its time column.
 * The first bad line ends the reading.
 */
#include "flight.h"

#include <cmath>
#include <set>
#include <string_view>

#include "decimal_text.h"
#include "module_text.h"
#include "variable_id.h"

namespace {

constexpr const char *TimeColumn = "t";
// A UTF-8 byte-order mark, which editors may put before the header.
constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t MaxShownCell = 24; // bytes of a bad cell quoted in a message

std::string Trim(const std::string &s) {
  size_t begin = s.find_first_not_of(" \t\r"), end = s.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : s.substr(begin, end - begin + 1);
}

// A comma always starts another cell, so "1,2," gives three cells, the last one empty, and an
// empty line gives one empty cell. The result therefore never has zero cells, which ParseFlight
// relies on.
std::vector<std::string> SplitCells(const std::string &line) {
  std::vector<std::string> cells;
  size_t start = 0;
  for (;;) {
    size_t comma = line.find(',', start);
    cells.push_back(Trim(line.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
    if (comma == std::string::npos) return cells;
    start = comma + 1;
  }
}

std::string Quoted(const std::string &cell) {
  if (cell.size() <= MaxShownCell) return "\"" + cell + "\"";
  return "\"" + std::string(Utf8Prefix(cell, MaxShownCell)) + "...\"";
}

// A cell's number as ParseNumber reads it; time (`finite_only`) must be finite.
bool ParseCell(const std::string &cell, bool finite_only, double *out) {
  return ParseNumber(cell, out) && (!finite_only || std::isfinite(*out));
}

bool ParseId(const std::string &cell, uint32_t *id) {
  return ParseVarId(cell, id) && *id != 0; // variable 0 is no host variable
}

// The header: where `t` is, and the variable id of every other column.
bool ParseHeader(const std::vector<std::string> &cells, size_t *time_column, Flight *out, std::string *error) {
  *time_column = cells.size();
  // Duplicates are found by parsed id, not by the text of the cell.
  std::set<uint32_t> seen;
  for (size_t c = 0; c < cells.size(); ++c) {
    uint32_t id;
    // cells.size() is no valid column, so it stands for "no t found yet", here and in the check
    // after the loop.
    if (cells[c] == TimeColumn) {
      if (*time_column != cells.size()) return *error = "the time column t appears twice", false;
      *time_column = c;
    } else if (!ParseId(cells[c], &id)) {
      return *error = "column " + std::to_string(c + 1) + " is " + Quoted(cells[c]) + ", neither t nor a variable id",
             false;
    } else if (!seen.insert(id).second) {
      return *error = "variable " + cells[c] + " appears twice", false;
    } else {
      // Ids keep file order with t left out, and ParseRow leaves out the same column, so ids[i]
      // and a row's value i belong together. Header "73,t,2" with row "30,0.1,7680" gives ids 73,
      // 2, time 0.1 and values 30, 7680.
      out->ids.push_back(id);
    }
  }
  if (*time_column == cells.size()) return *error = "the header has no time column t", false;
  if (out->ids.size() > MaxFlightVariables)
    return *error = "more than " + std::to_string(MaxFlightVariables) + " variables", false;
  return true;
}

// A row after the header; `last_time` is the time cell of the row before.
bool ParseRow(const std::vector<std::string> &cells, size_t time_column, const std::vector<std::string> &header,
              std::string *last_time, Flight *out, std::string *error) {
  if (cells.size() != header.size())
    return *error = std::to_string(cells.size()) + " cells where the header has " + std::to_string(header.size()),
           false;
  std::vector<double> row;
  double t = 0;
  for (size_t c = 0; c < cells.size(); ++c) {
    double v;
    if (!ParseCell(cells[c], c == time_column, &v)) {
      // Finds out why the cell failed: "inf" under t is a number but not a finite time, while
      // decimal text that ParseNumber refuses in a variable's column is out of range.
      bool number = IsDecimalText(cells[c]) || ParseNumber(cells[c], &v);
      return *error = "column " + header[c] + " holds " + Quoted(cells[c]) +
                      (!number            ? ", not a number"
                       : c == time_column ? ", not a finite time"
                                          : ", out of range"),
             false;
    }
    if (c == time_column)
      t = v;
    else
      row.push_back(v);
  }
  // Equal times pass. Both are finite by now, so the comparison cannot be upset by a nan.
  if (!out->times.empty() && t < out->times.back())
    return *error = "time goes backwards, from t=" + *last_time + " to t=" + cells[time_column], false;
  *last_time = cells[time_column];
  out->times.push_back(t);
  out->values.push_back(std::move(row));
  return true;
}

} // namespace

// `row` is not checked and must be below times.size(). The row's time is not in the map.
std::map<uint32_t, double> Flight::At(size_t row) const {
  std::map<uint32_t, double> vars;
  for (size_t i = 0; i < ids.size(); ++i)
    vars[ids[i]] = values[row][i];
  return vars;
}

// On failure `out` may hold the rows read before the bad line, so it counts only when the result
// is true.
bool ParseFlight(const std::string &text, Flight *out, std::string *error) {
  *out = Flight{};
  if (text.size() > MaxFlightFileBytes)
    return *error = "larger than " + std::to_string(MaxFlightFileBytes >> 20) + " MiB", false;
  std::vector<std::string> header;
  std::string last_time;
  // A byte-order mark is no part of the header. Blank lines at the end are
  // no rows; anywhere else they are.
  size_t start = text.starts_with(ByteOrderMark) ? ByteOrderMark.size() : 0;
  size_t used = text.find_last_not_of(" \t\r\n");
  // A file of nothing but a byte-order mark ends up here too: its last byte is at 2, before start
  // at 3.
  if (used == std::string::npos || used < start) return *error = "the file is empty", false;
  size_t time_column = 0, line_number = 0;
  while (start <= used) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    ++line_number;
    std::vector<std::string> cells = SplitCells(line);
    // Tested before the line is parsed, so exactly MaxFlightRows rows pass and one more line
    // fails.
    if (out->times.size() == MaxFlightRows)
      return *error = "more than " + std::to_string(MaxFlightRows) + " rows", false;
    bool ok = header.empty() ? ParseHeader(cells, &time_column, out, error)
                             : ParseRow(cells, time_column, header, &last_time, out, error);
    if (!ok) return *error = "line " + std::to_string(line_number) + ": " + *error, false;
    // A filled header is what sends later lines to ParseRow.
    if (header.empty()) header = cells;
  }
  if (out->times.empty()) return *error = "no rows after the header", false;
  return true;
}
