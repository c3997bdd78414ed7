// What gaugehost prints on its standard output and error: UTF-8 text,
// written as it is to a pipe or a file, and as characters to a console,
// which would read the bytes in a code page of its own.
#pragma once

#include <stdio.h>

#include <string>

// Sets how the standard output and error end their lines: LF when the
// environment's GAUGEHOST_LINE_END is "LF" (the Linux wrapper sets it), else
// CR LF, as Windows programs end theirs. Called before anything is written.
void ChooseLineEnds();

// Writes `text` (UTF-8) to `stream`, stdout or stderr, after what the
// stream holds already.
void Print(FILE *stream, const std::string &text);

// printf's formatting, into a string.
std::string Format(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
