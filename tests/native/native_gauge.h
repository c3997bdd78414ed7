// A gauge module read as gaugehost reads it, but on any 32-bit host and
// without loading it: the file parsed, its image mapped as data, the record
// tree read and every element's bitmap prepared. No module code runs.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bitmap.h"
#include "mapped_image.h"
#include "pe_file.h"
#include "record_tree.h"

struct NativeGauge {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  GaugeTree tree;
  std::vector<Bitmap> bitmaps; // indexed like tree.elements
};

// Each step as gaugehost takes it; fails at the first with its one-line reason.
bool ReadNativeGauge(std::vector<uint8_t> file, NativeGauge *out, std::string *error);
