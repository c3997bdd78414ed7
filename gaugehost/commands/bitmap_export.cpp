/*
 * Turns a module's bitmap resources into PNG files and links those files to the module's info.
 * ExportBitmaps maps the file, then decodes and writes one resource at a time, appending a record
 * for each; ListBitmapFiles needs those finished records, which it matches to the info by name.
 */
#include "bitmap_export.h"

#include "image.h"
#include "mapped_image.h"
#include "pe_file.h"
#include "whole_file.h"

namespace {

constexpr const char *BitmapsSection = "bitmaps", *BitmapRecordPrefix = "bitmap ";

RgbImage Picture(const Bitmap &b) {
  RgbImage out(b.width, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      out.Set(x, y, b.colour(x, y));
  return out;
}

} // namespace

bool ExportBitmaps(const std::string &module, const std::string &dir, std::vector<ExportedBitmap> *out,
                   std::string *error) {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  if (!ReadFileBytes(module, &file, error) || !ParsePeFile(file, &pe, error) || !image.Map(file, pe, error)) {
    *error = module + ": " + *error;
    return false;
  }
  if (!MakeFolders(dir, error)) return false;
  for (uint32_t id : image.ResourceIds(ResourceTypeBitmap)) {
    ExportedBitmap e{id, {}, {}};
    Bitmap bitmap;
    std::string png;
    // A resource that fails to load keeps its reason in `problem` and the loop goes on; an
    // encoding or write failure ends it, leaving earlier files in place.
    if (LoadImageBitmap(image, id, &bitmap, &e.problem)) {
      e.png = JoinPath(dir, std::to_string(id) + ".png");
      if (!EncodePng(Picture(bitmap), &png)) return *error = "cannot encode " + e.png, false;
      if (!WriteFileThenRename(e.png, png, error)) return false;
    }
    out->push_back(e);
  }
  return true;
}

// The path is stored as quoted JSON text; bytes that are not UTF-8 are replaced, where the default
// handler would throw.
void ListBitmapFiles(const std::vector<ExportedBitmap> &bitmaps, ModuleInfo *info) {
  for (InfoRecord &section : info->sections)
    if (section.name == BitmapsSection)
      for (InfoRecord &r : section.children)
        for (const ExportedBitmap &e : bitmaps)
          if (!e.png.empty() && r.name == BitmapRecordPrefix + std::to_string(e.id))
            r.fields.push_back(
                {"png", nlohmann::json(e.png).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
}
