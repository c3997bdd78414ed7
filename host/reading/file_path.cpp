/*
 * Opens files by UTF-8 path and writes them whole.
 */
#include "file_path.h"

#ifdef _WIN32
#include "wide_text.h"
#endif

FILE *OpenFile(const std::string &path, const char *mode) {
#ifdef _WIN32
  return _wfopen(WidePath(path).c_str(), WideFromUtf8(mode).c_str());
#else
  return fopen(path.c_str(), mode);
#endif
}

bool WriteWholeFile(const std::string &path, std::string_view bytes) {
  FILE *f = OpenFile(path, "wb");
  if (!f) return false;
  bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed even after a short write; it also reports
  // buffered bytes that could not be flushed.
  return fclose(f) == 0 && written;
}
