/*
 * Turns the rows of a contact sheet into a numbered list of frames, writes that list with the
 * variables' ranges as JSON, and reads such JSON back, checking the kind of each field before
 * using it. SnapshotFrames and SnapshotRanges build the lists a manifest holds. ManifestText and
 * ParseManifest are the two directions and agree on the spelling of numbers through Number and
 * ReadNumber. Nothing is kept between calls and no file is touched; a parse that fails returns
 * false with its reason.
 */
#include "snapshot_manifest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include <nlohmann/json.hpp>

#include "decimal_text.h"
#include "variable_id.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int JsonIndent = 2;
constexpr const char *FileSeparator = "_", *SettingSeparator = " ", *PngSuffix = ".png";
// Bytes a frame's file name may not hold: folders, and what Windows refuses.
constexpr const char *ForbiddenInName = "/\\:*?\"<>|";

// JSON has no notation for NaN or infinity: the library would dump either as null, which
// ReadNumber refuses.
Json Number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// A string that IsDecimalText accepts is refused before ParseNumber sees it, so an ordinary number
// has to stand as a JSON number.
bool ReadNumber(const Json &j, double *out) {
  if (j.is_number()) return *out = j.get<double>(), true;
  return j.is_string() && !IsDecimalText(j.get<std::string>()) && ParseNumber(j.get<std::string>(), out);
}

// The bits are compared first so that a NaN matches a NaN of the same bits, which == alone would
// deny.
bool SameValue(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x), std::memcpy(&y, &b, sizeof y);
  return x == y || (a == b); // 0 and -0 draw alike
}

bool EndsWith(const std::string &s, const char *suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// A file name of the folder itself: no folder, no device, a PNG, and not
// one of the pictures a check writes beside a reference.
bool PlainFrameName(const std::string &name) {
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr(ForbiddenInName, c)) return false;
  // The name must be longer than the suffix, so ".png" alone is refused. "a.drawn.png" ends in
  // ".png" as well, hence the two further tests.
  return name.size() > std::strlen(PngSuffix) && name[0] != '.' && EndsWith(name, PngSuffix) &&
         !EndsWith(name, DrawnSuffix) && !EndsWith(name, DiffSuffix);
}

bool Fail(std::string *error, const std::string &why) { return *error = why, false; }

bool ReadValues(const Json &j, std::map<uint32_t, double> *out) {
  if (!j.is_object()) return false;
  for (const auto &[key, value] : j.items()) {
    uint32_t id;
    double v;
    if (!ParseVarId(key, &id) || id == 0 || !ReadNumber(value, &v)) return false;
    (*out)[id] = v;
  }
  return true;
}

bool ReadFrame(const Json &j, SnapshotFrame *out, std::string *error) {
  // Each key is tested with contains first, because [] on a const Json has no defined result for a
  // missing key.
  if (!j.is_object() || !j.contains("file") || !j["file"].is_string() || !j.contains("setting") ||
      !j["setting"].is_string() || !j.contains("values"))
    return Fail(error, "a frame is not {\"file\", \"setting\", \"values\"}");
  out->file = j["file"].get<std::string>();
  out->setting = j["setting"].get<std::string>();
  if (!PlainFrameName(out->file)) return Fail(error, "frame file \"" + out->file + "\" is not a PNG of the folder");
  if (!ReadValues(j["values"], &out->values))
    return Fail(error, "frame " + out->file + ": values are not {\"ID\": number, ...}");
  return true;
}

bool ReadRange(const Json &j, SnapshotRange *out) {
  // The comma expression stores the id only after the bound is checked, so 4294967296 is refused
  // instead of being cut to 0.
  return j.is_object() && j.contains("id") && j["id"].is_number_unsigned() && j["id"].get<uint64_t>() <= UINT32_MAX &&
         j.contains("low") && j.contains("high") &&
         (out->id = uint32_t(j["id"].get<uint64_t>()), ReadNumber(j["low"], &out->low)) &&
         ReadNumber(j["high"], &out->high);
}

} // namespace

std::vector<SnapshotFrame> SnapshotFrames(const std::vector<ProbedVariable> &variables,
                                          const std::vector<std::vector<SheetFrame>> &rows) {
  size_t count = 0;
  for (const auto &row : rows)
    count += row.size();
  // The width comes from the total, so names sort in drawing order: the third of 12 frames is
  // "03", the third of 9 is "3".
  const int digits = int(std::to_string(count).size());
  std::vector<SnapshotFrame> frames;
  for (const auto &row : rows)
    for (const SheetFrame &f : row) {
      char place[16];
      std::snprintf(place, sizeof place, "%0*zu", digits, frames.size() + 1);
      SnapshotFrame frame{place, "", f.vars};
      // emplace leaves an id that is already there alone, so the row's own values survive and only
      // the ids it lacks become 0.
      for (const ProbedVariable &v : variables)
        frame.values.emplace(v.id, 0.0);
      // As third of 12, the labels "73=30.48" and "2=0" give the file "03_73=30.48_2=0.png" and
      // the setting "73=30.48 2=0".
      for (const std::string &entry : f.label) {
        frame.file += FileSeparator + entry;
        frame.setting += (frame.setting.empty() ? "" : SettingSeparator) + entry;
      }
      frame.file += PngSuffix;
      frames.push_back(frame);
    }
  return frames;
}

std::vector<SnapshotRange> SnapshotRanges(const std::vector<ProbedVariable> &variables) {
  std::vector<SnapshotRange> ranges;
  for (const ProbedVariable &v : variables)
    ranges.push_back({v.id, v.low, v.high});
  return ranges;
}

bool SameSettings(const std::vector<SnapshotFrame> &a, const std::vector<SnapshotFrame> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // With equal sizes q cannot pass its end before p does, and both maps run in id order, so
    // entries pair up.
    if (a[i].values.size() != b[i].values.size()) return false;
    for (auto p = a[i].values.begin(), q = b[i].values.begin(); p != a[i].values.end(); ++p, ++q)
      if (p->first != q->first || !SameValue(p->second, q->second)) return false;
  }
  return true;
}

std::string ManifestText(const SnapshotManifest &m) {
  Json ranges = Json::array(), frames = Json::array();
  for (const SnapshotRange &r : m.ranges)
    ranges.push_back({{"id", r.id}, {"low", Number(r.low)}, {"high", Number(r.high)}});
  for (const SnapshotFrame &f : m.frames) {
    Json values = Json::object();
    for (const auto &[id, v] : f.values)
      values[std::to_string(id)] = Number(v);
    frames.push_back({{"file", f.file}, {"setting", f.setting}, {"values", values}});
  }
  Json j = {{SnapshotFormatKey, SnapshotFormatVersion},
            {"module", m.module},
            {"gauge", m.gauge},
            {"ranges", ranges},
            {"frames", frames}};
  // The replace handler writes U+FFFD for bytes that are not UTF-8, where the default handler
  // would throw.
  return j.dump(JsonIndent, ' ', false, Json::error_handler_t::replace) + "\n";
}

bool ParseManifest(const std::string &text, SnapshotManifest *out, std::string *error) {
  // The last argument turns exceptions off; bad text gives a discarded value instead.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail(error, "not JSON");
  if (!j.is_object() || !j.contains(SnapshotFormatKey)) return Fail(error, "not a gaugehost snapshot manifest");
  if (j[SnapshotFormatKey] != SnapshotFormatVersion)
    return Fail(error, "a snapshot manifest of another format than " + std::to_string(SnapshotFormatVersion));
  if (!j.contains("module") || !j["module"].is_string() || !j.contains("gauge") || !j["gauge"].is_string() ||
      !j.contains("ranges") || !j["ranges"].is_array() || !j.contains("frames") || !j["frames"].is_array())
    return Fail(error, "a manifest without its module, gauge, ranges and frames");
  *out = {j["module"].get<std::string>(), j["gauge"].get<std::string>(), {}, {}};
  // Entries are filled in place, so after a false return the output holds whatever was read up to
  // the failure.
  for (const Json &r : j["ranges"]) {
    out->ranges.emplace_back();
    if (!ReadRange(r, &out->ranges.back())) return Fail(error, "a range is not {\"id\", \"low\", \"high\"}");
  }
  // Two frames of one name would share a single reference picture.
  std::set<std::string> names;
  for (const Json &f : j["frames"]) {
    out->frames.emplace_back();
    if (!ReadFrame(f, &out->frames.back(), error)) return false;
    if (!names.insert(out->frames.back().file).second)
      return Fail(error, "frame file " + out->frames.back().file + " is listed twice");
  }
  if (out->frames.empty()) return Fail(error, "a manifest of no frames");
  return true;
}
