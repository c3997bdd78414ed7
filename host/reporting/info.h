// What `gaugehost info` prints: a module's record tree, slots, scale table,
// mouse list, resources and version strings, as text or JSON.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// One printed record: a name and its fields in order, each already in text
// form; `children` nests records (elements under their parents).
struct InfoRecord {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields; // value as JSON text (numbers bare, strings quoted)
  std::vector<InfoRecord> children;
};

// Module and linkage; then for each gauge its header, elements, gauge-level
// slot, mouse list and drive values; then bitmaps and version strings.
struct ModuleInfo {
  std::vector<InfoRecord> sections;
};

// Of the gauge at `position` in gauge_table (from 1), or of every gauge when it is 0.
bool GatherInfo(const std::string &path, uint32_t position, ModuleInfo *out, std::string *error);
std::string InfoAsText(const ModuleInfo &info);
std::string InfoAsJson(const ModuleInfo &info);
nlohmann::ordered_json InfoJson(const ModuleInfo &info);
