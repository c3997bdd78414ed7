// What gaugehost prints on its standard output and error: UTF-8 text,
// written as it is to a pipe or a file, and as characters to a console,
// which would read the bytes in a code page of its own.
#pragma once

#include <stdio.h>

#include <string>

// Sets up the standard output and error before anything is written:
// - how they end their lines: LF when the environment's GAUGEHOST_LINE_END
//   is "LF" (the Linux wrapper sets it), else CR LF, as Windows programs do;
// - the standard output is buffered wherever it goes. The C library leaves
//   it unbuffered on any character device, the NUL device among them, and
//   writes it there a byte at a time, each byte a call into the system;
//   Print flushes after each text, so none of it waits.
void SetUpStandardStreams();

// Writes `text` (UTF-8) to `stream`, stdout or stderr, after what the
// stream holds already.
void Print(FILE *stream, const std::string &text);

// printf's formatting, into a string.
std::string Format(const char *format, ...) __attribute__((format(gnu_printf, 1, 2)));
