// A number written as text, read one way wherever a value is given as
// text: on the command line, in a request, in a flight file.
#pragma once

#include <string>
#include <string_view>

// An optional sign, digits with an optional fraction (at least one digit in
// all), an optional exponent: "-12", "0.5", ".5", "2e3". No space, no other
// base, no "nan" or "inf" (the callers say whether those are taken). Any
// number of digits.
bool IsDecimalText(std::string_view text);

// A number as any text gives it: a decimal as above, read to the nearest
// double, or nan, inf, +inf, -inf in any case. A decimal beyond the range
// of a double is not a number; one too small for it reads as 0 or the
// nearest subnormal.
bool ParseNumber(std::string_view text, double *out);

// The shortest decimal that ParseNumber reads back as `v` exactly ("152.4",
// "0.1", "1e+300"), or "nan", "inf", "-inf".
std::string ShortestNumberText(double v);
