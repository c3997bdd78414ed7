#include "module_stems.h"

#include <map>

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

} // namespace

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
        if (j != i && now[j] == now[i] && (folders[j] != folders[i] || stems[j] != stems[i])) return true;
      return false;
    };
    deeper = false;
    for (size_t i = 0; i < paths.size(); ++i)
      if (depth[i] < folders[i].size() && shared(i)) ++depth[i], deeper = true;
  }
  std::vector<std::string> out;
  std::map<std::string, size_t> seen;
  for (size_t i = 0; i < paths.size(); ++i) {
    const std::string stem = StemWithFolders(stems[i], folders[i], depth[i]);
    const size_t n = ++seen[stem];
    out.push_back(n == 1 ? stem : stem + " (" + std::to_string(n) + ")");
  }
  return out;
}
