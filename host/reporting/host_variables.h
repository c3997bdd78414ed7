// The host variables the shipped modules read: what the host calls each one,
// the unit of the value it hands over and what a gauge author needs to know
// of it. Any other id is just "variable N"; variable 0 is no variable.
#pragma once

#include <stdint.h>

#include <string>

struct HostVariable {
  uint32_t id;            // the host's number for it
  const char *name;       // what it is, in lower case
  const char *unit;       // of the value as the host hands it over; "" for none
  const char *note;       // how a gauge reads it; "" when its name says it all
  const char *plain_unit; // a plainer unit to show the value in beside its own; "" for none
  double per_plain;       // how many of `unit` make one `plain_unit` (256 for 1/256 m in m)
};

inline constexpr HostVariable KnownHostVariables[] = {
    {.id = 2, .name = "ground elevation", .unit = "1/256 m", .note = "", .plain_unit = "m", .per_plain = 256},
    {.id = 61, .name = "needle enable", .unit = "", .note = "50 and above is on", .plain_unit = "", .per_plain = 1},
    {.id = 73, .name = "altitude", .unit = "m", .note = "", .plain_unit = "", .per_plain = 1},
    {.id = 349, .name = "angle-of-attack drive", .unit = "raw", .note = "", .plain_unit = "", .per_plain = 1},
};

// The table's entry for `id`, or null when the table does not know it.
constexpr const HostVariable *FindHostVariable(uint32_t id) {
  for (const HostVariable &v : KnownHostVariables)
    if (v.id == id) return &v;
  return nullptr;
}

// "73 · altitude (m)", "61 · needle enable", "variable 5".
inline std::string HostVariableLabel(uint32_t id) {
  const HostVariable *v = FindHostVariable(id);
  if (!v) return "variable " + std::to_string(id);
  std::string label = std::to_string(id) + " \xC2\xB7 " + v->name;
  return *v->unit ? label + " (" + v->unit + ")" : label;
}
