// A module's file laid out as the loader lays it out, but as data only: the
// headers and each section's raw bytes at their RVAs in one buffer, the
// base relocations applied for the buffer's address. No module code runs and
// nothing is made executable, so the record-tree reader and the renderer can
// work on any file on any 32-bit host.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "linkage.h"
#include "pe_file.h"

// The type number of a BITMAP resource (RT_BITMAP).
constexpr uint32_t ResourceTypeBitmap = 2;

class MappedImage {
public:
  // The largest image mapped; a module's own figure above it is refused.
  static constexpr uint32_t MaxImageBytes = 64u << 20;

  // Maps `file`, which `pe` describes. Fails with a one-line reason when a
  // section or a relocation lies outside the image, or the image is too large.
  bool Map(const std::vector<uint8_t> &file, const PeFile &pe, std::string *error);

  // Where the image lies; every relocated pointer was fixed up for it.
  uintptr_t base() const { return reinterpret_cast<uintptr_t>(bytes_.get()); }
  uint32_t size() const { return size_; }

  // The exports the host binds by name, or null when the module lacks them.
  LinkageRecord *linkage() const { return linkage_; }
  const ImportTableRecord *import_table() const { return import_table_; }

  // The data of resource `type`/`id` under its first language. Fails with a
  // one-line reason when there is none or it runs past the image.
  bool FindResource(uint32_t type, uint32_t id, const uint8_t **data, uint32_t *size, std::string *error) const;
  // The numeric ids of the resources of `type`, in the directory's order
  // (named ones left out); none when the directory has no such type.
  std::vector<uint32_t> ResourceIds(uint32_t type) const;
  // The names of the named resources of `type`, in the directory's order,
  // as it holds them (UTF-16); a name that runs past the resources is left out.
  std::vector<std::u16string> ResourceNames(uint32_t type) const;
  // The data of the named resource `type`/`name`, as FindResource.
  bool FindNamedResource(uint32_t type, const std::u16string &name, const uint8_t **data, uint32_t *size,
                         std::string *error) const;

private:
  struct FreeAligned {
    void operator()(uint8_t *p) const;
  };
  bool Holds(uint32_t rva, uint32_t bytes) const { return rva <= size_ && bytes <= size_ - rva; }
  bool InResources(uint32_t offset, uint32_t bytes) const; // offset from the resource directory
  uint32_t Word(uint32_t rva) const;
  uint16_t Half(uint32_t rva) const;
  // Where the entries of the resource directory at `directory` start and
  // how many there are; false when they run past the resources.
  bool DirectoryEntries(uint32_t directory, uint32_t *first, uint32_t *count) const;
  // The target of entry `id`, or of the entry named `name` (both null: the
  // first entry) of the resource directory at `directory`; false when there is none.
  bool DirectoryEntry(uint32_t directory, const uint32_t *id, uint32_t *target,
                      const std::u16string *name = nullptr) const;
  // The name or id field of each entry of the directory of `type`; none when there is none.
  std::vector<uint32_t> TypeEntryFields(uint32_t type) const;
  // The name an entry's name field points to; false when it runs past the resources.
  bool EntryName(uint32_t field, std::u16string *name) const;
  // The data of `type`, then the entry `id` or `name`, under its first language.
  bool FindEntry(uint32_t type, const uint32_t *id, const std::u16string *name, const std::string &what,
                 const uint8_t **data, uint32_t *size, std::string *error) const;

  std::unique_ptr<uint8_t[], FreeAligned> bytes_;
  uint32_t size_ = 0;
  uint32_t resource_rva_ = 0, resource_size_ = 0;
  LinkageRecord *linkage_ = nullptr;
  const ImportTableRecord *import_table_ = nullptr;
};

// Reads BITMAP `id` of the image as LoadModuleBitmap reads it from a loaded
// module, with the same one-line reasons.
bool LoadImageBitmap(const MappedImage &image, uint32_t id, Bitmap *out, std::string *error);
// Reads the BITMAP resource named `name`, its reasons naming it `label`.
bool LoadNamedImageBitmap(const MappedImage &image, const std::u16string &name, const std::string &label, Bitmap *out,
                          std::string *error);
