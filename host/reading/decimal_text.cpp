/*
 * Checks, reads and writes numbers as text. ParseNumber takes the special words itself and lets
 * strtod see only what IsDecimalText accepts, which keeps out the spaces and hexadecimal forms
 * strtod would allow. ShortestNumberText tests its candidates with ParseNumber, so the two must
 * keep agreeing.
 */
#include "decimal_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// `text` is `word` in any case.
bool IsWord(std::string_view text, std::string_view word) {
  // Only `text` is folded to lower case, so `word` must be given in lower case.
  if (text.size() != word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i] >= 'A' && text[i] <= 'Z' ? char(text[i] - 'A' + 'a') : text[i];
    if (c != word[i]) return false;
  }
  return true;
}

} // namespace

bool IsDecimalText(std::string_view text) {
  size_t at = 0;
  auto digits = [&] {
    size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      ++at;
    return at - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  size_t mantissa = digits();
  // Digits on either side of the point count together: "5." and ".5" pass, "." does not.
  if (at < text.size() && text[at] == '.') ++at, mantissa += digits();
  if (!mantissa) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    if (!digits()) return false;
  }
  return at == text.size();
}

bool ParseNumber(std::string_view text, double *out) {
  if (IsWord(text, "nan")) return *out = NAN, true;
  if (IsWord(text, "inf") || IsWord(text, "+inf")) return *out = INFINITY, true;
  if (IsWord(text, "-inf")) return *out = -INFINITY, true;
  if (!IsDecimalText(text)) return false;
  *out = std::strtod(std::string(text).c_str(), nullptr);
  // Text such as "1e999" becomes infinite and is refused, though `out` has been written by then.
  return std::isfinite(*out);
}

std::string ShortestNumberText(double v) {
  constexpr int MostDigits = 17; // enough for any double to read back
  constexpr int PlainBelow = 16; // powers of ten up to which whole digits are written out, not an exponent
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char text[40];
  int digits = 1;
  // Tries 1, 2, 3 digits and so on until the text reads back as `v`: 152.4 stops at 4. If none up
  // to 16 does, 17 are used.
  for (double back = 0; digits < MostDigits; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (ParseNumber(text, &back) && back == v) break;
  }
  const int exponent = v == 0 ? 0 : int(std::floor(std::log10(std::fabs(v))));
  // %g switches to an exponent once it reaches the precision; 2000 needs 1 digit but has exponent
  // 3, so it is printed with 4.
  if (exponent >= digits && exponent < PlainBelow) digits = exponent + 1; // 2000, not 2e+03
  std::snprintf(text, sizeof text, "%.*g", digits, v);
  return text;
}
