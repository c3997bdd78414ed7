#include "decimal_text.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {
// Longest text a number may be; longer is refused unread.
constexpr size_t MaxNumberText = 64;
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
  if (text == "nan") return *out = NAN, true;
  if (text == "inf" || text == "+inf") return *out = INFINITY, true;
  if (text == "-inf") return *out = -INFINITY, true;
  if (text.size() > MaxNumberText || !IsDecimalText(text)) return false;
  *out = std::strtod(std::string(text).c_str(), nullptr);
  return std::isfinite(*out);
}
