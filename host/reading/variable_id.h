// A host variable's id as text, read one way wherever one is given: on a
// command line, in a request, in a flight file.
#pragma once

#include <stdint.h>

#include <string_view>

// Decimal digits alone, 0 to 4294967295. No sign, space or other base; one
// past the range is refused, not wrapped.
bool ParseVarId(std::string_view digits, uint32_t *id);
