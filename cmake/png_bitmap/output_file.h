// A file written whole or not at all.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes `bytes` to a new temporary file beside `path`, flushes it to disk
// and renames it over `path`. On failure removes the temporary file, leaves
// `path` as it was and sets `error` to one line (what failed and why).
bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error);
