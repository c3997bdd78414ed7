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

struct ModuleInfo {
  std::vector<InfoRecord> sections; // module, linkage, gauge, elements, slot, mouse list, resources, version, drives
};

bool GatherInfo(const std::string &path, ModuleInfo *out, std::string *error);
std::string InfoAsText(const ModuleInfo &info);
std::string InfoAsJson(const ModuleInfo &info);
nlohmann::ordered_json InfoJson(const ModuleInfo &info);
