/*
 * Turns the bitmap resources of a module file into PNG files and adds what became of them to the
 * `info` listing. ExportBitmaps reads, parses and maps the file, writes the bitmaps that have ids,
 * then hands the same result vector to ExportNamed, which appends the named ones. A bitmap that
 * cannot be loaded is recorded with its problem and the export goes on, while a PNG that cannot be
 * written ends it. ListBitmapFiles takes the finished vector afterwards and matches it to the
 * listing by record name.
 */
#include "bitmap_export.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "image.h"
#include "mapped_image.h"
#include "module_text.h"
#include "pe_file.h"
#include "whole_file.h"

namespace {

// ListBitmapFiles finds its section and records by comparing with these strings, so they must stay
// equal to the names the listing was built with.
constexpr const char *BitmapsSection = "bitmaps", *BitmapRecordPrefix = "bitmap ", *PngSuffix = ".png";

std::string Json(const std::string &text) {
  // The `replace` handler turns ill-formed UTF-8 into U+FFFD; the default handler would throw on
  // it.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Lower(std::string text) {
  // The cast matters: std::tolower is undefined for a negative char other than EOF.
  for (char &c : text)
    c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Whether a named bitmap's name can be its file's on any system as it is.
bool PlainFileName(const std::string &name) {
  static const std::set<std::string> devices = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  auto plain = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; };
  auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  // An all-digit name is refused because it could be the file of an id: a bitmap named "12" would
  // land on 12.png. Device names are compared in small letters, so "CON" is refused like "con".
  return !name.empty() && std::all_of(name.begin(), name.end(), plain) &&
         !std::all_of(name.begin(), name.end(), digit) && !devices.count(Lower(name));
}

bool WritePicture(const Bitmap &bitmap, const std::string &path, std::string *error) {
  std::string png;
  RgbImage picture(bitmap.width, bitmap.height);
  for (int y = 0; y < bitmap.height; ++y)
    for (int x = 0; x < bitmap.width; ++x)
      picture.Set(x, y, bitmap.colour(x, y));
  if (!EncodePng(picture, &png)) return *error = "cannot encode " + path, false;
  return WriteFileThenRename(path, png, error);
}

// Each named bitmap: written under its name, or why not.
bool ExportNamed(const MappedImage &image, const std::string &dir, std::vector<ExportedBitmap> *out,
                 std::string *error) {
  // Stems already taken, in small letters, so that names differing only in case do not overwrite
  // each other where the file system ignores case.
  std::set<std::string> files;
  for (const ExportedBitmap &e : *out)
    files.insert(std::to_string(e.id));
  for (const std::u16string &wide : image.ResourceNames(ResourceTypeBitmap)) {
    ExportedBitmap e{.id = 0, .name = Utf8FromUtf16(wide), .png = {}, .problem = {}, .skipped = {}};
    Bitmap bitmap;
    if (!LoadNamedImageBitmap(image, wide, BitmapRecordPrefix + Json(e.name), &bitmap, &e.problem)) {
      out->push_back(e);
      continue;
    }
    // Set before the name is checked, so that a skipped bitmap is still listed with its size.
    e.width = uint32_t(bitmap.width), e.height = uint32_t(bitmap.height), e.bytes = bitmap.resource_bytes;
    // The order counts: a name is claimed only once it has passed as plain, and a file is written
    // only once its name is claimed. With "Logo" and then "LOGO", the second insert fails and that
    // bitmap is skipped.
    if (!PlainFileName(e.name))
      e.skipped = "not written: its name cannot be a file's name as it is";
    else if (!files.insert(Lower(e.name)).second)
      e.skipped = "not written: another bitmap's file has its name";
    else if (!WritePicture(bitmap, e.png = JoinPath(dir, e.name + PngSuffix), error))
      return false;
    out->push_back(e);
  }
  return true;
}

} // namespace

bool ExportBitmaps(const std::string &module, const std::string &dir, std::vector<ExportedBitmap> *out,
                   std::string *error) {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  // The steps stop at the first failure, whose reason then gets the module's path in front.
  if (!ReadFileBytes(module, &file, error) || !ParsePeFile(file, &pe, error) || !image.Map(file, pe, error)) {
    *error = module + ": " + *error;
    return false;
  }
  // Made only after the module has been mapped, so an unreadable module leaves no new folder
  // behind.
  if (!MakeFolders(dir, error)) return false;
  for (uint32_t id : image.ResourceIds(ResourceTypeBitmap)) {
    ExportedBitmap e{.id = id, .name = {}, .png = {}, .problem = {}, .skipped = {}};
    Bitmap bitmap;
    // A failed load leaves `png` empty and is still listed with its problem; only a failed write
    // returns early, with the entries so far left in `out`.
    if (LoadImageBitmap(image, id, &bitmap, &e.problem) &&
        !WritePicture(bitmap, e.png = JoinPath(dir, std::to_string(id) + PngSuffix), error))
      return false;
    out->push_back(e);
  }
  return ExportNamed(image, dir, out, error);
}

void ListBitmapFiles(const std::vector<ExportedBitmap> &bitmaps, ModuleInfo *info) {
  for (InfoRecord &section : info->sections) {
    if (section.name != BitmapsSection) continue;
    // Id records are named like `bitmap 12` and named ones like `bitmap "12"`, quotes included, so
    // the two kinds cannot be confused.
    for (InfoRecord &r : section.children)
      for (const ExportedBitmap &e : bitmaps)
        if (e.name.empty() && !e.png.empty() && r.name == BitmapRecordPrefix + std::to_string(e.id))
          r.fields.push_back({"png", Json(e.png)});
    // Runs after the loop over the children has ended, since push_back may move them. Records are
    // appended on each call, so a second call with the same `info` would list the named bitmaps
    // twice.
    for (const ExportedBitmap &e : bitmaps) {
      if (e.name.empty()) continue;
      InfoRecord r{BitmapRecordPrefix + Json(e.name), {}, {}};
      // Field values are JSON text: strings go through Json to be quoted, numbers are written
      // bare.
      if (!e.problem.empty())
        r.fields = {{"problem", Json(e.problem)}};
      else
        r.fields = {{"width", std::to_string(e.width)},
                    {"height", std::to_string(e.height)},
                    {"bits", "8"},
                    {"bytes", std::to_string(e.bytes)}};
      r.fields.push_back({"named_by_elements", "[]"});
      if (!e.png.empty()) r.fields.push_back({"png", Json(e.png)});
      if (!e.skipped.empty()) r.fields.push_back({"skipped", Json(e.skipped)});
      section.children.push_back(r);
    }
  }
}
