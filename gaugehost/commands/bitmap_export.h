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
  uint32_t id;         // 0 for a named one
  std::string name;    // a named one's name, as UTF-8
  std::string png;     // DIR/ID.png (DIR/NAME.png); empty when the resource is not a bitmap the host draws
  std::string problem; // why not, in one line
  std::string skipped; // a named bitmap the host draws, not written: why, in one line
  uint32_t width = 0, height = 0, bytes = 0; // a named one the host draws
};

// Writes each BITMAP resource that is an 8-bit bitmap the host draws as
// DIR/ID.png, every pixel its palette colour, and makes DIR when missing.
// A named one (which no element can name: elements name bitmaps by id) is
// written as DIR/NAME.png where its name is one a file may have on any
// system (ASCII letters, digits, '_' and '-', not all digits nor a device
// name, not another's in any case), else listed as skipped. False with a
// one-line reason when the module cannot be read or a file cannot be
// written.
bool ExportBitmaps(const std::string &module, const std::string &dir, std::vector<ExportedBitmap> *out,
                   std::string *error);

// Adds a `png` field, the file written, to each bitmap record of `info`,
// and a record for each named bitmap (`bitmap "NAME"`: its size, or its
// problem; its file, or why it was skipped).
void ListBitmapFiles(const std::vector<ExportedBitmap> &bitmaps, ModuleInfo *info);
