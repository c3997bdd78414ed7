/*
 * Fills one NativeGauge in steps, each using what earlier ones stored there. After a failure the
 * parts already filled stay, so a caller can still relate an address in the error to the mapped
 * image.
 */
#include "native_gauge.h"

bool ReadNativeGauge(std::vector<uint8_t> file, NativeGauge *out, std::string *error) {
  out->file = std::move(file);
  if (!ParsePeFile(out->file, &out->pe, error) || !out->image.Map(out->file, out->pe, error)) return false;
  const ImageMap map(out->image.base(), out->pe);
  if (!ReadGaugeTree(out->image.linkage(), out->image.import_table(), map, &out->tree, error)) return false;
  for (const TreeElement &e : out->tree.elements) {
    Bitmap b;
    if (!LoadImageBitmap(out->image, e.record->bitmap_id, &b, error)) return false;
    // Appending keeps the indexes in line with tree.elements only if out arrives with no bitmaps.
    out->bitmaps.push_back(std::move(b));
  }
  return true;
}
