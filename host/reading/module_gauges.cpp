/*
 * Lists a module's gauges by mapping its file as data and following the Linkage record to the
 * gauge table, then resolves a selector against that list. Positions count from 1, which leaves 0
 * free to mean no gauge.
 */
#include "module_gauges.h"

#include "mapped_image.h"
#include "record_tree.h"
#include "variable_id.h"

bool ListModuleGauges(const std::string &path, std::vector<ListedGauge> *out, std::string *error) {
  std::vector<uint8_t> file;
  PeFile pe;
  MappedImage image;
  std::string why;
  out->clear();
  if (!ReadFileBytes(path, &file, error)) return false;
  // Map relies on what ParsePeFile filled in, so it runs only after that succeeds.
  if (!ParsePeFile(file, &pe, &why) || !image.Map(file, pe, &why)) return *error = path + ": " + why, false;
  const ImageMap map(image.base(), pe);
  const LinkageRecord *linkage = image.linkage();
  if (!linkage || !map.Holds(linkage, sizeof *linkage)) return *error = path + ": the module exports no Linkage", false;
  std::vector<GaugeHeader *> headers;
  if (!ReadGaugeTable(linkage, map, &headers, &why)) return *error = path + ": " + why, false;
  for (size_t i = 0; i < headers.size(); ++i) {
    ListedGauge gauge{.position = uint32_t(i + 1), .name = ""};
    // The failure is ignored on purpose: dropping the gauge would leave a gap in the list, while
    // an unnamed one can still be picked by position.
    ReadGaugeName(*headers[i], map, &gauge.name, &why); // a name that cannot be read stays empty
    out->push_back(std::move(gauge));
  }
  return true;
}

uint32_t SelectGauge(const std::vector<ListedGauge> &gauges, const std::string &selector) {
  uint32_t position = 0;
  if (selector.empty()) return 0;
  // A numeric selector never falls back to names: with three gauges, "4" gives 0 even if one is
  // called "4".
  if (ParseVarId(selector, &position)) return position >= 1 && position <= gauges.size() ? position : 0;
  for (const ListedGauge &g : gauges)
    if (g.name == selector) return g.position;
  return 0;
}

std::string GaugeChoices(const std::vector<ListedGauge> &gauges) {
  std::string out;
  for (const ListedGauge &g : gauges)
    out += (out.empty() ? "" : ", ") + std::to_string(g.position) + " \"" + g.name + "\"";
  return out;
}
