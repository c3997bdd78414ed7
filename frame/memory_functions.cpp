// The four memory functions the compiler calls for plain C++ (a large
// struct copied or zeroed whole, an array set at once), which a module
// without a C runtime carries itself. They are linked from a library, so a
// module that calls none of them carries none. Built with
// -fno-tree-loop-distribute-patterns, so that the compiler does not turn
// these loops back into calls of the functions themselves.
#include <stddef.h>

extern "C" {

void *memcpy(void *destination, const void *source, size_t count) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  const unsigned char *from = static_cast<const unsigned char *>(source);
  for (size_t i = 0; i < count; ++i)
    to[i] = from[i];
  return destination;
}

void *memmove(void *destination, const void *source, size_t count) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  const unsigned char *from = static_cast<const unsigned char *>(source);
  if (to < from) {
    for (size_t i = 0; i < count; ++i)
      to[i] = from[i];
  } else {
    for (size_t i = count; i > 0; --i)
      to[i - 1] = from[i - 1];
  }
  return destination;
}

void *memset(void *destination, int value, size_t count) {
  unsigned char *to = static_cast<unsigned char *>(destination);
  for (size_t i = 0; i < count; ++i)
    to[i] = static_cast<unsigned char>(value);
  return destination;
}

int memcmp(const void *left, const void *right, size_t count) {
  const unsigned char *a = static_cast<const unsigned char *>(left);
  const unsigned char *b = static_cast<const unsigned char *>(right);
  for (size_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}
}
