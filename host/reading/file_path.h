// Files named by paths as gaugehost holds them, in UTF-8: on Windows opened
// through the wide-character API (wide_text.h), so that a path may hold any
// letter and run past MAX_PATH; elsewhere as they are.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>

// fopen's modes ("rb", "wb"); null when the file cannot be opened.
FILE *OpenFile(const std::string &path, const char *mode);

// Writes `bytes` as the whole of the file; true when all were written and
// the file closed.
bool WriteWholeFile(const std::string &path, std::string_view bytes);
