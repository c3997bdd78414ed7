/*
 * Turns the one packed byte string built into the program into the files of a new gauge project.
 * StarterBundleResource fetches the bytes, ParseStarterBundle cuts them into files, and
 * StarterProject makes the project from those files and a gauge name that StarterGaugeName has
 * passed. All of that happens in memory, so a bad bundle or template is refused before
 * WriteStarter touches the disk. Nothing is shared between the steps but the lists they hand on,
 * and failures come back as false with a reason in *error.
 */
#include "starter.h"

#include <windows.h>

#include <cctype>
#include <map>

#include "snapshot_manifest.h"
#include "starter_resources.h"
#include "whole_file.h"
#include "wide_text.h"

namespace {

// The newline belongs to the mark: the first entry's path starts right behind it.
constexpr const char *BundleMagic = "gaugehost starter bundle 1\n";
constexpr const char *TemplateSuffix = ".in";
// A template line that starts with this is written once for each gauge.
constexpr const char *EachGaugeMark = "@EACH_GAUGE@";
// The gauge template, written once a gauge as src/gauge_K.cpp.
constexpr const char *GaugeTemplate = "src/gauge.cpp.in";
// The recorded frames of the one-gauge starter, written for each gauge.
constexpr const char *SnapshotPrefix = "snapshot/";

bool EndsWith(const std::string &s, const std::string &end) {
  // The size test comes first because the subtraction would wrap for an s shorter than `end`, and
  // compare would then throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

bool StartsWith(const std::string &s, const std::string &start) { return s.compare(0, start.size(), start) == 0; }

// `text` with every @WORD@ of `words` replaced; false naming a placeholder
// it does not know.
bool Fill(const std::string &text, const std::map<std::string, std::string> &words, std::string *out,
          std::string *error) {
  // Each '@' pairs with the next one, so a stray '@' ahead of a placeholder makes an unknown word
  // and fails the fill. In "n=@K@;" with K as 2, open is 2 and close is 4, giving "n=2;".
  out->clear();
  for (size_t at = 0; at < text.size();) {
    const size_t open = text.find('@', at);
    const size_t close = open == std::string::npos ? open : text.find('@', open + 1);
    // With no pair left the rest is literal text, a last single '@' included.
    if (close == std::string::npos) {
      out->append(text, at, std::string::npos);
      break;
    }
    out->append(text, at, open - at);
    const auto word = words.find(text.substr(open + 1, close - open - 1));
    if (word == words.end()) return *error = "the starter template holds " + text.substr(open, close - open + 1), false;
    // The search goes on in `text` behind the closing '@', so an inserted value is never itself
    // scanned for placeholders.
    out->append(word->second);
    at = close + 1;
  }
  return true;
}

// Lines that start with EachGaugeMark written once a gauge, numbered.
std::string RepeatEachGauge(const std::string &text, uint32_t gauges) {
  // This has to run before Fill, which knows no EACH_GAUGE word and would refuse the mark. @K@ is
  // numbered here for the same reason: outside the gauge template Fill has no K.
  std::string out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // The line keeps its newline, so each copy ends as the original did; a last line without one
    // ends at the text's end.
    end = end == std::string::npos ? text.size() : end + 1;
    const std::string line = text.substr(at, end - at);
    at = end;
    if (!StartsWith(line, EachGaugeMark)) {
      out += line;
      continue;
    }
    const std::string body = line.substr(std::string(EachGaugeMark).size());
    for (uint32_t k = 1; k <= gauges; ++k) {
      std::string numbered = body;
      // Ends because every replacement takes two '@' away and puts only digits in.
      for (size_t p; (p = numbered.find("@K@")) != std::string::npos;)
        numbered.replace(p, 3, std::to_string(k));
      out += numbered;
    }
  }
  return out;
}

std::string GaugeName(const std::string &base, uint32_t k, uint32_t gauges) {
  // A single gauge keeps the plain name; with three, "Fuel" becomes "Fuel 1", "Fuel 2" and "Fuel
  // 3".
  return gauges == 1 ? base : base + " " + std::to_string(k);
}

// The one-gauge starter's recorded references (the bundle's snapshot/
// files) as those of a module of `gauges` gauges, each drawn as that one
// is: the frames copied for each gauge under its own names, and a manifest
// that lists every gauge.
bool OwnReferences(const std::map<std::string, std::string> &recorded, const std::string &module,
                   const std::string &gauge_name, uint32_t gauges, std::vector<StarterFile> *out, std::string *error) {
  const auto text = recorded.find(SnapshotManifestName);
  SnapshotManifest one, manifest{module + ".gau", {}};
  // The tests stop at the first that fails, so the manifest is parsed only when found and its
  // gauges are counted only when it parsed. Whatever reason ParseManifest gave is replaced by this
  // one.
  if (text == recorded.end() || !ParseManifest(text->second, &one, error) || one.gauges.size() != 1)
    return *error = "the starter's recorded manifest is not one of one gauge", false;
  const std::string folder = "snapshots/" + module + "/";
  for (uint32_t k = 1; k <= gauges; ++k) {
    const std::vector<SnapshotFrame> frames = SnapshotFramesAgain(k, one.gauges[0].frames);
    for (size_t i = 0; i < frames.size(); ++i) {
      // Index i pairs a new name with the recorded picture, so SnapshotFramesAgain must keep the
      // number and order of the recorded frames. The bytes are looked up under the old name and
      // stored under the new one.
      const auto bytes = recorded.find(one.gauges[0].frames[i].file);
      if (bytes == recorded.end()) return *error = "the starter's recorded frames are not all there", false;
      out->push_back({folder + frames[i].file, bytes->second});
    }
    manifest.gauges.push_back({k, GaugeName(gauge_name, k, gauges), one.gauges[0].ranges, frames});
  }
  out->push_back({folder + SnapshotManifestName, ManifestText(manifest)});
  return true;
}

} // namespace

// After the mark, each entry is a path line, a decimal size line and exactly that many bytes. The
// size, not a delimiter, ends the content, so a picture may hold newlines. On failure `out` can
// still hold the entries read before the damage.
bool ParseStarterBundle(const std::string &bytes, std::vector<BundleFile> *out, std::string *error) {
  out->clear();
  if (!StartsWith(bytes, BundleMagic)) return *error = "the starter's templates are not built into gaugehost", false;
  for (size_t at = std::string(BundleMagic).size(); at < bytes.size();) {
    const size_t path_end = bytes.find('\n', at);
    const size_t size_end = path_end == std::string::npos ? path_end : bytes.find('\n', path_end + 1);
    if (size_end == std::string::npos) return *error = "the starter's templates are damaged", false;
    const std::string size_text = bytes.substr(path_end + 1, size_end - path_end - 1);
    // Digits alone are let through because stoull would also take a sign or leading spaces. The
    // size is compared with what is left behind size_end, so the copy below cannot come up short.
    if (size_text.empty() || size_text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(size_text) > bytes.size() - size_end - 1)
      return *error = "the starter's templates are damaged", false;
    const size_t size = size_t(std::stoull(size_text));
    out->push_back({bytes.substr(at, path_end - at), bytes.substr(size_end + 1, size)});
    // Entries touch, with no separator. For "a.txt\n5\nhello" starting at 0, path_end is 5,
    // size_end is 7, the content is bytes 8 to 12 and the next entry starts at 13.
    at = size_end + 1 + size;
  }
  return true;
}

bool StarterGaugeName(const std::string &text, bool from_folder, std::string *name, std::string *error) {
  std::string out;
  bool word_start = true, any = false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    // isalnum depends on the locale and may accept bytes from 0x80 up, hence the separate test
    // that keeps the name ASCII.
    if (!(std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == '.' || c == '(' || c == ')') || u >= 0x80)
      return *error = "\"" + text + "\" holds a character other than ASCII letters, digits, spaces and - _ . ( )",
             false;
    any = any || std::isalnum(u);
    if (from_folder) {
      if (c == '_') c = ' ';
      if (word_start) c = char(std::toupper(u));
      // Only a space begins a new word, so the folder "oil-temp" gives "Oil-temp".
      word_start = c == ' ';
    }
    out += c;
  }
  if (!any) return *error = "\"" + text + "\" has no letter or digit to name a gauge by", false;
  // `any` has shown there is a letter or digit, so both searches find a position.
  const size_t first = out.find_first_not_of(' '), last = out.find_last_not_of(' ');
  *name = out.substr(first, last - first + 1);
  return true;
}

// A run of other characters becomes one '_', with none at either end: "Fuel (L)" gives "Fuel_L".
// Different gauge names can therefore share a module name, as "My Gauge" and "My-Gauge" do.
std::string StarterModuleName(const std::string &gauge_name) {
  std::string out;
  for (char c : gauge_name) {
    const bool keep = std::isalnum(static_cast<unsigned char>(c));
    if (keep)
      out += c;
    else if (!out.empty() && out.back() != '_')
      out += '_';
  }
  while (!out.empty() && out.back() == '_')
    out.pop_back();
  // "747 Fuel" gives "Gauge_747_Fuel".
  return std::isdigit(static_cast<unsigned char>(out[0])) ? "Gauge_" + out : out;
}

bool StarterProject(const StarterOptions &options, const std::string &gauge_name, const std::vector<BundleFile> &bundle,
                    std::vector<StarterFile> *out, std::string *error) {
  const std::string module = StarterModuleName(gauge_name);
  std::string sources, table;
  // Two gauges give "src/gauge_1.cpp src/gauge_2.cpp" and "&Gauge1Header, &Gauge2Header".
  for (uint32_t k = 1; k <= options.gauges; ++k) {
    sources += (k > 1 ? " src/gauge_" : "src/gauge_") + std::to_string(k) + ".cpp";
    table += (k > 1 ? ", &Gauge" : "&Gauge") + std::to_string(k) + "Header";
  }
  std::map<std::string, std::string> words = {
      {"MODULE_NAME", module},    {"GAUGE_TITLE", gauge_name}, {"GAUGE_COUNT", std::to_string(options.gauges)},
      {"GAUGE_SOURCES", sources}, {"GAUGE_TABLE", table},
  };
  out->clear();
  std::map<std::string, std::string> recorded; // the snapshot/ files by name
  for (const BundleFile &f : bundle) {
    std::string bytes;
    if (StartsWith(f.path, SnapshotPrefix)) {
      recorded[f.path.substr(std::string(SnapshotPrefix).size())] = f.bytes;
    } else if (f.path == GaugeTemplate) {
      // The gauge template also ends in ".in", so its branch must stay ahead of the suffix test or
      // it would be written once, as src/gauge.cpp.
      for (uint32_t k = 1; k <= options.gauges; ++k) {
        words["K"] = std::to_string(k);
        words["GAUGE_NAME"] = GaugeName(gauge_name, k, options.gauges);
        if (!Fill(f.bytes, words, &bytes, error)) return false;
        out->push_back({"src/gauge_" + std::to_string(k) + ".cpp", bytes});
      }
    } else if (EndsWith(f.path, TemplateSuffix)) {
      // Both words belong to one gauge. Left in, they would fill any later template with the last
      // gauge's values; erased, they make Fill refuse it, whatever the bundle's order.
      words.erase("K"), words.erase("GAUGE_NAME");
      if (!Fill(RepeatEachGauge(f.bytes, options.gauges), words, &bytes, error)) return false;
      out->push_back({f.path.substr(0, f.path.size() - std::string(TemplateSuffix).size()), bytes});
    } else {
      out->push_back({f.path, f.bytes});
    }
  }
  // Waits for the end of the loop because the manifest and its pictures may stand anywhere in the
  // bundle.
  return OwnReferences(recorded, module, gauge_name, options.gauges, out, error);
}

StarterFolder ExamineStarterFolder(const std::string &dir) {
  const DWORD attributes = GetFileAttributesW(WidePath(dir).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return StarterFolder::Missing;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return StarterFolder::NotAFolder;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(WidePath(JoinPath(dir, "*")).c_str(), &found);
  // The root of a drive has no "." entry, so a search of an empty one finds nothing and fails.
  if (search == INVALID_HANDLE_VALUE) return StarterFolder::Empty;
  bool empty = true;
  // Stops at the first entry that is not "." or "..", as one is enough to decide.
  do {
    const std::wstring name = found.cFileName;
    empty = name == L"." || name == L"..";
  } while (empty && FindNextFileW(search, &found));
  FindClose(search);
  return empty ? StarterFolder::Empty : StarterFolder::NotEmpty;
}

bool WriteStarter(const std::string &dir, const std::vector<StarterFile> &files, std::string *error) {
  // Stops at the first failure; files written before it stay in the folder.
  for (const StarterFile &f : files) {
    const std::string path = JoinPath(dir, f.path);
    const size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && !MakeFolders(path.substr(0, slash), error)) return false;
    if (!WriteFileThenRename(path, f.bytes, error)) return false;
  }
  return true;
}

std::string StarterBundleResource() {
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(STARTER_BUNDLE), MAKEINTRESOURCEA(10)); // RT_RCDATA
  // ParseStarterBundle refuses the empty string, as it lacks the mark, so a program without the
  // resource gets a reason there.
  if (!found) return "";
  const char *data = static_cast<const char *>(LockResource(LoadResource(nullptr, found)));
  // The length comes from the resource because the data can hold zero bytes. The locked memory
  // belongs to the loaded program and needs no release.
  return std::string(data, SizeofResource(nullptr, found));
}
