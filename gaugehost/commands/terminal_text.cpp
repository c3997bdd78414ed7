/*
 * Writes UTF-8 text to a console as wide characters and to anything else as plain bytes through
 * the C stream. SetUpStandardStreams must come first, since setvbuf is only valid before other use
 * of the stream.
 */
#include "terminal_text.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "wide_text.h"

namespace {
constexpr size_t OutputBufferBytes = 64 * 1024;

// The console a standard handle is, or null: asked once a handle, each ask
// being a call into the system.
HANDLE ConsoleOf(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, which is how a console is told from them.
  return handle && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
}
} // namespace

void SetUpStandardStreams() {
  setvbuf(stdout, nullptr, _IOFBF, OutputBufferBytes);
  const char *asked = getenv("GAUGEHOST_LINE_END");
  if (!asked || strcmp(asked, "LF") != 0) return;
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void Print(FILE *stream, const std::string &text) {
  // WriteConsoleW bypasses the stream's buffer, so text still held there would appear after this
  // one.
  fflush(stream);
  static const HANDLE output_console = ConsoleOf(STD_OUTPUT_HANDLE), error_console = ConsoleOf(STD_ERROR_HANDLE);
  if (HANDLE handle = stream == stderr ? error_console : output_console) {
    const std::wstring wide = WideFromUtf8(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), DWORD(wide.size()), &written, nullptr);
    return;
  }
  fwrite(text.data(), 1, text.size(), stream);
  fflush(stream);
}

std::string Format(const char *format, ...) {
  va_list args, again;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int n = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // A formatting error gives an empty string.
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) vsnprintf(out.data(), out.size() + 1, format, again);
  va_end(again);
  return out;
}
