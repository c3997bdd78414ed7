// Runs one module's gauge as the host does: attaches a services table,
// calls the seven gauge routines and the elements' value callbacks through
// stack-checked stdcall calls, and keeps any fault it sees as an error.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "element_drive.h"
#include "gauge_module.h"
#include "service_host.h"

class GaugeSession {
public:
  // Runs `gauge`, one of the module's gauge_table (null: its first).
  GaugeSession(GaugeModule &module, ServiceHost &host, GaugeHeader *gauge = nullptr);

  ElementHeader *root() const { return gauge_->element_list[0]; }

  // Each runs the header's routine once and returns its 32-bit result.
  uint32_t Routine1();
  uint32_t Install(uint32_t host_value);
  uint32_t Routine3();
  uint32_t Routine4();
  uint32_t Routine5(uint32_t host_value);
  uint32_t Routine6();
  uint32_t Teardown();

  // Calls one element's callbacks, by its kind, each slot filled from the
  // host's variables first.
  ElementDrive CallCallbacks(ElementHeader *element);

  // CallCallbacks for every element, root first, then each next_list depth
  // first, following the records as they stand (read a module's tree with
  // ReadGaugeTree first when it may be broken).
  std::vector<ElementDrive> UpdateElements();

  // Calls one callback with `slot`, after filling slot->value from the host.
  double CallValueCallback(ValueCallback callback, HostVarSlot *slot);

  // Faults seen so far: unbalanced stacks, and the host's own errors.
  std::vector<std::string> errors() const;

private:
  uint32_t CallRoutine(const char *name, const void *routine, std::initializer_list<uint32_t> args);
  void Update(ElementHeader *element, std::vector<ElementDrive> &out);

  GaugeModule &module_;
  ServiceHost &host_;
  GaugeHeader *gauge_;
  std::vector<std::string> errors_;
};
