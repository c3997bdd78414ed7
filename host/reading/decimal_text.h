// A number written as a plain decimal, read one way wherever a value is
// given as text: in a request, in a flight file.
#pragma once

#include <string_view>

// An optional sign, digits with an optional fraction (at least one digit in
// all), an optional exponent: "-12", "0.5", ".5", "2e3". No space, no other
// base, no "nan" or "inf" (the callers say whether those are taken).
bool IsDecimalText(std::string_view text);

// A number as any text gives it (a request, a flight file, the command
// line): a decimal as above, or nan, inf, +inf, -inf. A decimal out of the
// range of a double is not a number.
bool ParseNumber(std::string_view text, double *out);
