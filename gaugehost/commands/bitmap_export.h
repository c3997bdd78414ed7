// `gaugehost info --bitmaps DIR`: every BITMAP resource of a module as a
// PNG named by its id, read from the file as data (no module code runs),
// and the files' names added to what `info` prints.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "info.h"

// One BITMAP resource: the file written, or why none was.
struct ExportedBitmap {
  uint32_t id;
  std::string png;     // DIR/ID.png; empty when the resource is not a bitmap the host draws
  std::string problem; // why not, in one line
};

// Writes each BITMAP resource that is an 8-bit bitmap the host draws as
// DIR/ID.png, every pixel its palette colour, and makes DIR when missing.
// False with a one-line reason when the module cannot be read or a file
// cannot be written.
bool ExportBitmaps(const std::string &module, const std::string &dir, std::vector<ExportedBitmap> *out,
                   std::string *error);

// Adds a `png` field, the file written, to each bitmap record of `info`.
void ListBitmapFiles(const std::vector<ExportedBitmap> &bitmaps, ModuleInfo *info);
