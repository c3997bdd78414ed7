/*
 * Turns a module's gauges, their variable ranges and their frames into the JSON manifest and back,
 * and pairs the gauges recorded there with those the module has now. Frames are built from sheet
 * rows and named by gauge position and frame number, then written by ManifestText; ParseManifest
 * checks all that it reads, since the file names become paths in the module's folder. MatchGauges
 * hands out pointers into the manifest it is given, so that manifest must outlive the match
 * unchanged.
 */
#include "snapshot_manifest.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "decimal_text.h"
#include "variable_id.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr int JsonIndent = 2;
constexpr const char *GaugePrefix = "g", *PlaceSeparator = "-", *SettingSeparator = " ", *PngSuffix = ".png";
// Bytes a frame's file name may not hold: folders, and what Windows refuses.
constexpr const char *ForbiddenInName = "/\\:*?\"<>|";

// JSON has no NaN or infinity and the library would write them as null, so they go out as strings
// that ReadNumber takes back.
Json Number(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return v;
}

// A string is taken only when it is not plain decimal text, so a quoted "1.5" is refused: finite
// values must be JSON numbers.
bool ReadNumber(const Json &j, double *out) {
  if (j.is_number()) return *out = j.get<double>(), true;
  return j.is_string() && !IsDecimalText(j.get<std::string>()) && ParseNumber(j.get<std::string>(), out);
}

// Equal bits count as the same, so that a NaN matches itself, which == alone would deny.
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
  // The control character test must come first: it also stops a zero byte, for which strchr would
  // find the list's own terminator. The cast to unsigned keeps UTF-8 bytes of 0x80 and above from
  // looking like control characters.
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr(ForbiddenInName, c)) return false;
  // The length test refuses a bare ".png" and also keeps name[0] within the string. The drawn and
  // diff suffixes are kept out because a check writes and removes such files, which would destroy
  // a reference of that name.
  return name.size() > std::strlen(PngSuffix) && name[0] != '.' && EndsWith(name, PngSuffix) &&
         !EndsWith(name, DrawnSuffix) && !EndsWith(name, DiffSuffix);
}

bool Fail(std::string *error, const std::string &why) { return *error = why, false; }

bool ReadValues(const Json &j, std::map<uint32_t, double> *out) {
  if (!j.is_object()) return false;
  for (const auto &[key, value] : j.items()) {
    uint32_t id;
    double v;
    // Stops at the first bad entry, with the entries before it already in `out`; the caller drops
    // the manifest then.
    if (!ParseVarId(key, &id) || id == 0 || !ReadNumber(value, &v)) return false;
    (*out)[id] = v;
  }
  return true;
}

bool ReadFrame(const Json &j, SnapshotFrame *out, std::string *error) {
  // Each key is looked for before it is read, because [] on a const JSON object does not allow a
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

// The id is checked against UINT32_MAX while still 64 bits wide, as the narrowing would turn
// 4294967297 into 1. The comma stores the id first and leaves the result to ReadNumber.
bool ReadRange(const Json &j, SnapshotRange *out) {
  return j.is_object() && j.contains("id") && j["id"].is_number_unsigned() && j["id"].get<uint64_t>() <= UINT32_MAX &&
         j.contains("low") && j.contains("high") &&
         (out->id = uint32_t(j["id"].get<uint64_t>()), ReadNumber(j["low"], &out->low)) &&
         ReadNumber(j["high"], &out->high);
}

} // namespace

std::vector<SnapshotFrame> SnapshotFrames(uint32_t position, const std::vector<ProbedVariable> &variables,
                                          const std::vector<std::vector<SheetFrame>> &rows) {
  std::vector<SnapshotFrame> frames;
  for (const auto &row : rows)
    for (const SheetFrame &f : row) {
      // The file name stays empty here; SnapshotFramesAgain fills it in once the number of frames
      // is known.
      SnapshotFrame frame{"", "", f.vars};
      // emplace leaves a value the row has set and adds 0 for a variable it does not mention, so a
      // frame records a value for each probed variable.
      for (const ProbedVariable &v : variables)
        frame.values.emplace(v.id, 0.0);
      for (const std::string &entry : f.label)
        frame.setting += (frame.setting.empty() ? "" : SettingSeparator) + entry;
      frames.push_back(frame);
    }
  return SnapshotFramesAgain(position, frames);
}

// Keeps the settings and values and gives only the file names anew, so a gauge that has moved from
// position 2 to 3 gets names that start with "g3-".
std::vector<SnapshotFrame> SnapshotFramesAgain(uint32_t position, const std::vector<SnapshotFrame> &recorded) {
  // Numbers are padded to the width of the frame count, which keeps names in frame order when
  // sorted: with 12 frames, gauge 3's seventh is "g3-07.png", with 9 it is "g3-7.png".
  const int digits = int(std::to_string(recorded.size()).size());
  std::vector<SnapshotFrame> frames = recorded;
  for (size_t i = 0; i < frames.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%u%s%0*zu%s", GaugePrefix, position, PlaceSeparator, digits, i + 1, PngSuffix);
    frames[i].file = name;
  }
  return frames;
}

std::vector<SnapshotRange> SnapshotRanges(const std::vector<ProbedVariable> &variables) {
  std::vector<SnapshotRange> ranges;
  for (const ProbedVariable &v : variables)
    ranges.push_back({v.id, v.low, v.high});
  return ranges;
}

// Compares only the values, in frame order; file names and setting texts may differ.
bool SameSettings(const std::vector<SnapshotFrame> &a, const std::vector<SnapshotFrame> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Equal sizes let the loop below step both maps together and test only one end. Both are
    // sorted by id, so the entries line up.
    if (a[i].values.size() != b[i].values.size()) return false;
    for (auto p = a[i].values.begin(), q = b[i].values.begin(); p != a[i].values.end(); ++p, ++q)
      if (p->first != q->first || !SameValue(p->second, q->second)) return false;
  }
  return true;
}

// Works in three passes, the surest match first: same position and name, then same name elsewhere,
// then same position under a new name. Each pass must finish for all gauges before the next
// starts, or a moved gauge could claim a record that a later gauge matches exactly.
GaugeMatch MatchGauges(const std::vector<std::string> &names, const SnapshotManifest &manifest) {
  GaugeMatch match{std::vector<const SnapshotGauge *>(names.size(), nullptr), ""};
  std::set<const SnapshotGauge *> used;
  // Claims the first unused gauge that fits, so no recorded gauge is paired twice, even when
  // several share a name.
  auto find = [&](auto same) -> const SnapshotGauge * {
    for (const SnapshotGauge &g : manifest.gauges)
      if (!used.count(&g) && same(g)) return used.insert(&g), &g;
    return nullptr;
  };
  for (size_t i = 0; i < names.size(); ++i)
    match.recorded[i] = find([&](const SnapshotGauge &g) { return g.position == i + 1 && g.name == names[i]; });
  std::vector<std::string> said;
  auto quoted = [](const std::string &name) { return "\"" + name + "\""; };
  for (size_t i = 0; i < names.size(); ++i) {
    if (match.recorded[i]) continue;
    const std::string now = "gauge " + std::to_string(i + 1) + " " + quoted(names[i]);
    // With "A", "B" now and "B", "A" recorded, both are paired here and said to have moved; their
    // references are still compared.
    if ((match.recorded[i] = find([&](const SnapshotGauge &g) { return g.name == names[i]; })))
      said.push_back(now + " was gauge " + std::to_string(match.recorded[i]->position));
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (match.recorded[i]) continue;
    const std::string now = "gauge " + std::to_string(i + 1) + " " + quoted(names[i]);
    // A renamed gauge is only reported: recorded[i] stays null, so its old frames are not used for
    // it. A record whose name the module still has is no rename: with "A", "A" recorded and "A",
    // "B" now, "B" is added and the second "A" removed.
    const SnapshotGauge *was = find([&](const SnapshotGauge &g) {
      return g.position == i + 1 && std::find(names.begin(), names.end(), g.name) == names.end();
    });
    said.push_back(was ? now + " was " + quoted(was->name) + "" : now + " added");
  }
  // The rename search has marked its finds as used too, so a renamed gauge is not also called
  // removed.
  for (const SnapshotGauge &g : manifest.gauges)
    if (!used.count(&g)) said.push_back("gauge " + std::to_string(g.position) + " " + quoted(g.name) + " removed");
  for (const std::string &s : said)
    match.differences += (match.differences.empty() ? "" : "; ") + s;
  return match;
}

std::string ManifestText(const SnapshotManifest &m) {
  Json gauges = Json::array();
  for (const SnapshotGauge &g : m.gauges) {
    Json ranges = Json::array(), frames = Json::array();
    for (const SnapshotRange &r : g.ranges)
      ranges.push_back({{"id", r.id}, {"low", Number(r.low)}, {"high", Number(r.high)}});
    for (const SnapshotFrame &f : g.frames) {
      Json values = Json::object();
      for (const auto &[id, v] : f.values)
        values[std::to_string(id)] = Number(v);
      frames.push_back({{"file", f.file}, {"setting", f.setting}, {"values", values}});
    }
    gauges.push_back({{"position", g.position}, {"name", g.name}, {"ranges", ranges}, {"frames", frames}});
  }
  Json j = {{SnapshotFormatKey, SnapshotFormatVersion}, {"module", m.module}, {"gauges", gauges}};
  // The replace handler puts a replacement character for bytes that are not UTF-8, where the
  // default would throw.
  return j.dump(JsonIndent, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// `files` is shared by all gauges of the manifest, since their frames lie in one folder and a name
// used twice would mean one picture for two frames.
bool ReadGauge(const Json &j, SnapshotGauge *out, std::set<std::string> *files, std::string *error) {
  if (!j.is_object() || !j.contains("position") || !j["position"].is_number_unsigned() ||
      j["position"].get<uint64_t>() < 1 || j["position"].get<uint64_t>() > UINT32_MAX || !j.contains("name") ||
      !j["name"].is_string() || !j.contains("ranges") || !j["ranges"].is_array() || !j.contains("frames") ||
      !j["frames"].is_array())
    return Fail(error, "a gauge is not {\"position\", \"name\", \"ranges\", \"frames\"}");
  *out = {uint32_t(j["position"].get<uint64_t>()), j["name"].get<std::string>(), {}, {}};
  for (const Json &r : j["ranges"]) {
    out->ranges.emplace_back();
    if (!ReadRange(r, &out->ranges.back())) return Fail(error, "a range is not {\"id\", \"low\", \"high\"}");
  }
  for (const Json &f : j["frames"]) {
    out->frames.emplace_back();
    if (!ReadFrame(f, &out->frames.back(), error)) return false;
    if (!files->insert(out->frames.back().file).second)
      return Fail(error, "frame file " + out->frames.back().file + " is listed twice");
  }
  // A gauge without frames would otherwise pass a check with nothing compared.
  if (out->frames.empty()) return Fail(error, "gauge " + std::to_string(out->position) + " has no frames");
  return true;
}

} // namespace

// On failure `out` may be partly filled, so a caller that goes on must reset it, as RecordModule
// does.
bool ParseManifest(const std::string &text, SnapshotManifest *out, std::string *error) {
  // With exceptions turned off, bad JSON comes back as a discarded value.
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return Fail(error, "not JSON");
  if (!j.is_object() || !j.contains(SnapshotFormatKey)) return Fail(error, "not a gaugehost snapshot manifest");
  // Tested before the other fields, so that a manifest of another format is named as such and not
  // as a damaged one.
  if (j[SnapshotFormatKey] != SnapshotFormatVersion)
    return Fail(error, "a snapshot manifest of another format than " + std::to_string(SnapshotFormatVersion));
  if (!j.contains("module") || !j["module"].is_string() || !j.contains("gauges") || !j["gauges"].is_array())
    return Fail(error, "a manifest without its module and gauges");
  *out = {j["module"].get<std::string>(), {}};
  std::set<std::string> files;
  std::set<uint32_t> positions;
  for (const Json &g : j["gauges"]) {
    out->gauges.emplace_back();
    if (!ReadGauge(g, &out->gauges.back(), &files, error)) return false;
    // Positions must be unique, as MatchGauges looks gauges up by them, but they may have gaps: an
    // update of one selected gauge leaves out others that have no usable references.
    if (!positions.insert(out->gauges.back().position).second)
      return Fail(error, "gauge " + std::to_string(out->gauges.back().position) + " is listed twice");
  }
  if (out->gauges.empty()) return Fail(error, "a manifest of no gauges");
  return true;
}
