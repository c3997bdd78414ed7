// The host's side of the panel services: a full PanelServices table whose
// twelve module-facing slots record every call and do what a module relies
// on, and whose other slots report a call through them as an error.
//
// Each ServiceHost owns its own table (up to MaxServiceHosts at once), so a
// test can tell which table a call went through.
#pragma once

#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "panel_services.h"

constexpr int MaxServiceHosts = 4;

// One call a module made through a services table.
struct ServiceCall {
  int table;                  // index of the ServiceHost whose table was called
  uint32_t slot;              // PanelServiceSlot
  std::vector<uint32_t> args; // arguments as passed, first first
  uint32_t result;            // what the service returned
};

// The record whose address ElementInstall stores in the root's host_image.
// MouseListSetUp receives the address of background_image.
struct HostImageRecord {
  uint32_t tag;                 // HostImageTag
  uint32_t background_image[3]; // the host's reference to the root element's image
  ElementHeader *element;       // the element installed
};
constexpr uint32_t HostImageTag = 0x48494D47; // "HIMG"

class ServiceHost {
public:
  ServiceHost();
  ~ServiceHost();
  ServiceHost(const ServiceHost &) = delete;
  ServiceHost &operator=(const ServiceHost &) = delete;

  // The table to store in a module's ImportTable.
  PanelServices *table() { return &table_; }
  int index() const { return index_; }

  // Host variables served by HostVarBind and HostVarRefresh, keyed by var_id.
  // An unknown variable reads 0.0.
  void SetVar(uint32_t var_id, double value);
  double Var(uint32_t var_id) const;

  // Runs inside HostVarBind / HostVarRefresh, after the slot is served.
  std::function<void(HostVarSlot *)> on_bind;
  std::function<void(HostVarSlot *)> on_refresh;

  // Record keeping. calls() and errors() copy under the lock.
  std::vector<ServiceCall> calls() const;
  std::vector<std::string> errors() const;
  void ClearLog();
  bool keep_log = true; // off for long runs: only counts are kept
  uint64_t call_count() const;

  // The host record installed for a root element, or null.
  HostImageRecord *host_image_for(const ElementHeader *root) const;

  // Result a service gives for its n-th call: distinct per table, slot and call.
  static uint32_t ResultFor(int table, uint32_t slot, uint64_t call_number);

  // Used by the table's routines.
  uint32_t Record(uint32_t slot, std::initializer_list<uint32_t> args);
  void ReportError(std::string message);
  HostImageRecord *InstallImage(ElementHeader *root);
  static ServiceHost *At(int index);

private:
  int index_;
  PanelServices table_;
  mutable std::mutex mutex_;
  std::map<uint32_t, double> vars_;
  std::vector<ServiceCall> calls_;
  std::vector<std::string> errors_;
  uint64_t call_count_ = 0;
  std::map<const ElementHeader *, std::unique_ptr<HostImageRecord>> images_;
};

// Name of a services slot ("HostVarRefresh"), or "slot N" for the others.
std::string ServiceSlotName(uint32_t slot);
