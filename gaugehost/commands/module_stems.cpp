#include "module_stems.h"

#include <stdint.h>

#include <set>

namespace {

constexpr const char *Separators = "/\\";

// The folders of `path` before its file, nearest first.
std::vector<std::string> FoldersOf(const std::string &path) {
  std::vector<std::string> folders;
  size_t end = path.find_last_of(Separators);
  while (end != std::string::npos && end > 0) {
    size_t start = path.find_last_of(Separators, end - 1);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    if (end > from) folders.push_back(path.substr(from, end - from));
    if (start == std::string::npos) break;
    end = start;
  }
  return folders;
}

// The stem led by its nearest `depth` folders.
std::string StemWithFolders(const std::string &stem, const std::vector<std::string> &folders, size_t depth) {
  std::string out = stem;
  for (size_t i = 0; i < depth && i < folders.size(); ++i)
    out = folders[i] + "/" + out;
  return out;
}

// The code point at `at` of UTF-8 text, and where the next starts; a byte
// that begins none stands for itself.
uint32_t NextCodePoint(const std::string &text, size_t *at) {
  const auto byte = [&](size_t i) { return i < text.size() ? uint8_t(text[i]) : 0; };
  const uint8_t b = byte(*at);
  const int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
  uint32_t c = length == 1 ? b : b & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    if ((byte(*at + k) & 0xC0) != 0x80) return ++*at, b;
    c = c << 6 | (byte(*at + k) & 0x3F);
  }
  *at += length;
  return c;
}

void AppendUtf8(uint32_t c, std::string *out) {
  if (c < 0x80) {
    out->push_back(char(c));
  } else if (c < 0x800) {
    out->push_back(char(0xC0 | c >> 6)), out->push_back(char(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(char(0xE0 | c >> 12)), out->push_back(char(0x80 | (c >> 6 & 0x3F)));
    out->push_back(char(0x80 | (c & 0x3F)));
  } else {
    out->push_back(char(0xF0 | c >> 18)), out->push_back(char(0x80 | (c >> 12 & 0x3F)));
    out->push_back(char(0x80 | (c >> 6 & 0x3F))), out->push_back(char(0x80 | (c & 0x3F)));
  }
}

// The small letter of a capital in the alphabets a file name most often
// holds (Latin, Latin-1, Greek, Cyrillic); any other code point as it is.
uint32_t SmallLetter(uint32_t c) {
  const struct {
    uint32_t first, last, offset;
  } capitals[] = {
      {'A', 'Z', 0x20},     {0xC0, 0xD6, 0x20},   {0xD8, 0xDE, 0x20},   {0x391, 0x3A1, 0x20},
      {0x3A3, 0x3AB, 0x20}, {0x400, 0x40F, 0x50}, {0x410, 0x42F, 0x20},
  };
  for (const auto &r : capitals)
    if (c >= r.first && c <= r.last) return c + r.offset;
  return c;
}

// One part of a path as the file system compares it.
std::string PartKey(std::string part) {
  while (!part.empty() && (part.back() == ' ' || part.back() == '.'))
    part.pop_back();
  std::string key;
  for (size_t at = 0; at < part.size();)
    AppendUtf8(SmallLetter(NextCodePoint(part, &at)), &key);
  return key;
}

} // namespace

std::string NameKey(const std::string &name) {
  std::string key;
  size_t start = 0;
  for (size_t end; (end = name.find_first_of(Separators, start)) != std::string::npos; start = end + 1)
    key += PartKey(name.substr(start, end - start)) + "/";
  return key + PartKey(name.substr(start));
}

std::string ModuleStem(const std::string &path) {
  size_t slash = path.find_last_of(Separators);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::vector<std::string> DistinctStems(const std::vector<std::string> &paths) {
  std::vector<std::vector<std::string>> folders;
  std::vector<std::string> stems;
  for (const std::string &path : paths) {
    folders.push_back(FoldersOf(path));
    stems.push_back(ModuleStem(path));
  }
  std::vector<size_t> depth(paths.size(), 0);
  // Each round leads with one more folder every stem that another path
  // shares (while it has a folder left); a round that can lead none more
  // ends it.
  for (bool deeper = true; deeper;) {
    std::vector<std::string> now;
    for (size_t i = 0; i < paths.size(); ++i)
      now.push_back(StemWithFolders(stems[i], folders[i], depth[i]));
    auto shared = [&](size_t i) {
      for (size_t j = 0; j < paths.size(); ++j)
        if (j != i && NameKey(now[j]) == NameKey(now[i]) && (folders[j] != folders[i] || stems[j] != stems[i]))
          return true;
      return false;
    };
    deeper = false;
    for (size_t i = 0; i < paths.size(); ++i)
      if (depth[i] < folders[i].size() && shared(i)) ++depth[i], deeper = true;
  }
  // What nothing sets apart is numbered, past every number another stem
  // has already ("X", "X", "X (2)" give "X", "X (3)", "X (2)").
  std::vector<std::string> out;
  std::set<std::string> taken, given;
  for (size_t i = 0; i < paths.size(); ++i)
    taken.insert(NameKey(StemWithFolders(stems[i], folders[i], depth[i])));
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string stem = StemWithFolders(stems[i], folders[i], depth[i]);
    std::string named = stem;
    if (given.count(NameKey(stem)))
      for (size_t n = 2; taken.count(NameKey(named = stem + " (" + std::to_string(n) + ")")); ++n) {
      }
    given.insert(NameKey(named)), taken.insert(NameKey(named));
    out.push_back(named);
  }
  return out;
}
