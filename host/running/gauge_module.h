// A gauge module loaded as the host loads it: LoadLibrary, then Linkage and
// ImportTable bound by name.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "linkage.h"
#include "records.h"

class GaugeModule {
public:
  // Loads the module at `path`. On failure returns null and says why in `error`.
  static std::unique_ptr<GaugeModule> Load(const std::string &path, std::string *error);
  ~GaugeModule(); // FreeLibrary
  GaugeModule(const GaugeModule &) = delete;
  GaugeModule &operator=(const GaugeModule &) = delete;

  void *handle() const { return handle_; }
  const std::string &path() const { return path_; }
  LinkageRecord *linkage() const { return linkage_; }
  ImportTableRecord *import_table() const { return import_table_; }
  // The first gauge that Linkage lists.
  GaugeHeader *gauge() const { return linkage_->gauge_table[0]; }

  // Where the loader mapped the image.
  uintptr_t image_base() const { return base_; }
  uint32_t image_size() const { return size_; }
  bool Contains(const void *p, size_t bytes) const;
  uintptr_t Rva(const void *p) const { return reinterpret_cast<uintptr_t>(p) - base_; }

  // Stores the host's table where the module reads it.
  void AttachServices(PanelServices *services) { import_table_->entries[0].pointer = services; }

private:
  GaugeModule() = default;
  void *handle_ = nullptr;
  std::string path_;
  LinkageRecord *linkage_ = nullptr;
  ImportTableRecord *import_table_ = nullptr;
  uintptr_t base_ = 0;
  uint32_t size_ = 0;
};
