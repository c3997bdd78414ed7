// The gauges a module lists, read from its file as data (no module code
// runs), and the one a command line or a request picks among them: the one
// place where a gauge is chosen.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// One gauge of a module's gauge_table.
struct ListedGauge {
  uint32_t position; // in gauge_table, from 1
  std::string name;  // as the header gives it; empty when it cannot be read
};

// Every gauge the module's gauge_table lists, in order. False with a
// one-line reason when the file, its image or the table cannot be read.
bool ListModuleGauges(const std::string &path, std::vector<ListedGauge> *out, std::string *error);

// The gauge `selector` names: its position when the selector is all digits,
// else the gauge whose name is exactly the selector (the first such). 0
// when none matches; an empty selector matches none.
uint32_t SelectGauge(const std::vector<ListedGauge> &gauges, const std::string &selector);

// Every gauge by position and name, for a message: `1 "Radar", 2 "Needle"`.
std::string GaugeChoices(const std::vector<ListedGauge> &gauges);
