/*
 * Lays a PE file out in a zeroed buffer as its sections ask, relocates it to the buffer's address,
 * and looks up resources in the result. Map has to succeed before anything else is used: it sets
 * the buffer, the size, the two export pointers and the resource range that the lookups check
 * against. Lookups by id and by name both go through FindEntry, which descends the directory one
 * level at a time with DirectoryEntry. The pointers handed out lead into the buffer and last only
 * as long as it does.
 */
#include "mapped_image.h"

#include <string.h>

#include <algorithm>
#include <new>

#include "record_tree.h"

namespace {
// Sections start on page boundaries; the buffer does too, so that every
// record keeps the alignment it has in the loader's mapping.
constexpr std::align_val_t PageAlignment{4096};
constexpr uint32_t HeaderBytes = 4096; // what the loader maps before the first section

// The resource directory: a 16-byte directory, its 8-byte entries, and
// 16-byte data entries, every offset from the start of the directory.
constexpr uint32_t DirectoryBytes = 16, EntryBytes = 8, DataEntryBytes = 16;
constexpr uint32_t NamedCountAt = 12, IdCountAt = 14;
constexpr uint32_t SubdirectoryBit = 0x80000000u, NameBit = 0x80000000u;
constexpr int ResourceLevels = 3; // type, name, language
} // namespace

// Memory from the aligned operator new[] has to go back through the operator delete[] of the same
// alignment, which a plain unique_ptr would not call.
void MappedImage::FreeAligned::operator()(uint8_t *p) const { ::operator delete[](p, PageAlignment); }

// Does no bounds check: callers first test the range with Holds or InResources. The copy allows an
// `rva` that is not aligned.
uint32_t MappedImage::Word(uint32_t rva) const {
  uint32_t v;
  memcpy(&v, bytes_.get() + rva, sizeof v);
  return v;
}

uint16_t MappedImage::Half(uint32_t rva) const {
  uint16_t v;
  memcpy(&v, bytes_.get() + rva, sizeof v);
  return v;
}

bool MappedImage::Map(const std::vector<uint8_t> &file, const PeFile &pe, std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = why;
    return false;
  };
  if (pe.image_size == 0 || pe.image_size > MaxImageBytes)
    return fail("the image's size of " + std::to_string(pe.image_size) + " bytes is not one that can be mapped");
  size_ = pe.image_size;
  bytes_.reset(static_cast<uint8_t *>(::operator new[](size_, PageAlignment)));
  // Whatever no file bytes cover must read as zero, such as the part of a section beyond its raw
  // data.
  memset(bytes_.get(), 0, size_);
  memcpy(bytes_.get(), file.data(), std::min<size_t>({file.size(), HeaderBytes, size_}));
  for (const PeSection &s : pe.sections) {
    // A virtual size of 0 means the raw size is the section's extent.
    const uint32_t extent = s.virtual_size ? s.virtual_size : s.raw_size;
    if (!Holds(s.virtual_address, extent))
      return fail("section " + s.name + " lies outside the image's " + std::to_string(size_) + " bytes");
    // Raw data that starts past the end of the file leaves the section zero; the check also keeps
    // the subtraction below from wrapping.
    if (s.raw_offset >= file.size()) continue;
    // With a virtual size of 0x1800 and a raw size of 0x1000, 0x1000 bytes are copied and 0x800
    // stay zero. Raw data longer than the extent is cut, since only the extent was checked against
    // the image.
    const size_t copied = std::min<size_t>({s.raw_size, extent, file.size() - s.raw_offset});
    memcpy(bytes_.get() + s.virtual_address, file.data() + s.raw_offset, copied);
  }
  // Unsigned wrap-around makes this work for a buffer below the preferred base too: from
  // 0x10000000 to 0x00A00000 the delta is 0xF0A00000, and a word of 0x10002040 becomes 0x00A02040.
  const uint32_t delta = uint32_t(base()) - pe.image_base;
  for (uint32_t rva : pe.relocated_rvas) {
    if (!Holds(rva, sizeof(uint32_t))) return fail("a base relocation at " + Hex(rva) + " lies outside the image");
    const uint32_t fixed = Word(rva) + delta;
    memcpy(bytes_.get() + rva, &fixed, sizeof fixed);
  }
  // An export whose record would not fit in the image is passed over, and so is reported below as
  // not exported.
  for (const PeExport &x : pe.exports) {
    if (x.name == "Linkage" && Holds(x.rva, sizeof(LinkageRecord)))
      linkage_ = reinterpret_cast<LinkageRecord *>(bytes_.get() + x.rva);
    if (x.name == "ImportTable" && Holds(x.rva, sizeof(ImportTableRecord)))
      import_table_ = reinterpret_cast<const ImportTableRecord *>(bytes_.get() + x.rva);
  }
  if (!linkage_ || !import_table_) return fail(std::string("exports no ") + (linkage_ ? "ImportTable" : "Linkage"));
  resource_rva_ = pe.resource_rva;
  // A resource range outside the image does not fail the mapping; with a size of 0, every lookup
  // finds nothing.
  resource_size_ = Holds(pe.resource_rva, pe.resource_size) ? pe.resource_size : 0;
  return true;
}

bool MappedImage::InResources(uint32_t offset, uint32_t bytes) const {
  // Written as a subtraction so that a large offset plus length cannot wrap: with 100 bytes of
  // resources, offset 96 and 8 bytes fail because 8 > 4.
  return offset <= resource_size_ && bytes <= resource_size_ - offset;
}

bool MappedImage::DirectoryEntries(uint32_t directory, uint32_t *first, uint32_t *count) const {
  if (!InResources(directory, DirectoryBytes)) return false;
  const uint32_t at = resource_rva_ + directory;
  *count = uint32_t(Half(at + NamedCountAt)) + Half(at + IdCountAt);
  *first = at + DirectoryBytes;
  // The two 16-bit counts add up to at most 131070 entries, so the product fits in 32 bits.
  return InResources(directory + DirectoryBytes, *count * EntryBytes);
}

bool MappedImage::DirectoryEntry(uint32_t directory, const uint32_t *id, uint32_t *target,
                                 const std::u16string *name) const {
  uint32_t first, count;
  if (!DirectoryEntries(directory, &first, &count)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t entry = first + i * EntryBytes;
    const uint32_t field = Word(entry);
    std::u16string entry_name;
    // The top bit of the field tells a name's offset from a number, so an id never matches a named
    // entry. With neither `id` nor `name` given, the first entry is taken, whichever kind it is.
    const bool matches = id     ? !(field & NameBit) && field == *id
                         : name ? (field & NameBit) && EntryName(field, &entry_name) && entry_name == *name
                                : true;
    if (matches) {
      *target = Word(entry + 4);
      return true;
    }
  }
  return false;
}

bool MappedImage::FindResource(uint32_t type, uint32_t id, const uint8_t **data, uint32_t *size,
                               std::string *error) const {
  return FindEntry(type, &id, nullptr, std::to_string(id), data, size, error);
}

bool MappedImage::FindNamedResource(uint32_t type, const std::u16string &name, const uint8_t **data, uint32_t *size,
                                    std::string *error) const {
  return FindEntry(type, nullptr, &name, "of that name", data, size, error);
}

bool MappedImage::FindEntry(uint32_t type, const uint32_t *id, const std::u16string *name, const std::string &what,
                            const uint8_t **data, uint32_t *size, std::string *error) const {
  // For a lookup by name, `id` is null and the name is passed at level 1 only. The last level has
  // neither, which picks the first language.
  const uint32_t *path[ResourceLevels] = {&type, id, nullptr}; // any language
  uint32_t at = 0;
  for (int level = 0; level < ResourceLevels; ++level) {
    uint32_t target;
    if (!DirectoryEntry(at, path[level], &target, level == 1 ? name : nullptr)) {
      *error = "the module has no " +
               (type == ResourceTypeBitmap ? std::string("BITMAP") : "type " + std::to_string(type)) + " resource " +
               what;
      return false;
    }
    // The first two levels must lead to a further directory and the last to a data entry; this
    // also rules out following subdirectories without end.
    if (bool(target & SubdirectoryBit) != (level + 1 < ResourceLevels)) {
      *error = "the resource directory is damaged";
      return false;
    }
    // Directory offsets count from the start of the resources, but the address in the data entry
    // below is an RVA, so that one is checked against the whole image.
    at = target & ~SubdirectoryBit;
  }
  if (!InResources(at, DataEntryBytes)) {
    *error = "the resource directory is damaged";
    return false;
  }
  const uint32_t rva = Word(resource_rva_ + at), bytes = Word(resource_rva_ + at + 4);
  if (!Holds(rva, bytes)) {
    *error = "resource " + what + " runs past the image";
    return false;
  }
  *data = bytes_.get() + rva;
  *size = bytes;
  return true;
}

std::vector<uint32_t> MappedImage::TypeEntryFields(uint32_t type) const {
  std::vector<uint32_t> fields;
  uint32_t target, first, count;
  // The type's own entry must lead to a subdirectory, whose entries are the resources of that
  // type; otherwise the list is empty.
  if (!DirectoryEntry(0, &type, &target) || !(target & SubdirectoryBit) ||
      !DirectoryEntries(target & ~SubdirectoryBit, &first, &count))
    return fields;
  for (uint32_t i = 0; i < count; ++i)
    fields.push_back(Word(first + i * EntryBytes));
  return fields;
}

std::vector<uint32_t> MappedImage::ResourceIds(uint32_t type) const {
  std::vector<uint32_t> ids;
  for (uint32_t field : TypeEntryFields(type))
    if (!(field & NameBit)) ids.push_back(field);
  return ids;
}

// The name is a 16-bit count of UTF-16 units followed by the units, without a terminator. The
// count is checked to be readable before it is used to check the text.
bool MappedImage::EntryName(uint32_t field, std::u16string *name) const {
  const uint32_t at = field & ~NameBit;
  if (!InResources(at, sizeof(uint16_t))) return false;
  const uint32_t length = Half(resource_rva_ + at);
  if (!InResources(at + sizeof(uint16_t), length * sizeof(char16_t))) return false;
  name->resize(length);
  memcpy(name->data(), bytes_.get() + resource_rva_ + at + sizeof(uint16_t), length * sizeof(char16_t));
  return true;
}

std::vector<std::u16string> MappedImage::ResourceNames(uint32_t type) const {
  std::vector<std::u16string> names;
  for (uint32_t field : TypeEntryFields(type)) {
    std::u16string name;
    if ((field & NameBit) && EntryName(field, &name)) names.push_back(name);
  }
  return names;
}

// `name` drives the search, while `label` appears only in the reasons ParseBitmapResource gives; a
// failed search words its own.
bool LoadNamedImageBitmap(const MappedImage &image, const std::u16string &name, const std::string &label, Bitmap *out,
                          std::string *error) {
  const uint8_t *data;
  uint32_t size;
  if (!image.FindNamedResource(ResourceTypeBitmap, name, &data, &size, error)) return false;
  return ParseBitmapResource(data, size, label, out, error);
}

bool LoadImageBitmap(const MappedImage &image, uint32_t id, Bitmap *out, std::string *error) {
  // Refused before the search, so that the reason says the id is impossible and not that the
  // resource is absent.
  if (id > MaxResourceId) {
    *error = "bitmap " + std::to_string(id) + " cannot be a resource id";
    return false;
  }
  const uint8_t *data;
  uint32_t size;
  if (!image.FindResource(ResourceTypeBitmap, id, &data, &size, error)) return false;
  return ParseBitmapResource(data, size, id, out, error);
}
