// The gauge's record tree as the host reads it from a loaded module, with
// every pointer, list and count checked before it is followed: a record must
// lie wholly inside one of the module's sections, every list must end inside
// its section, and no element may be reached twice. A module that breaks any
// of this gives an error, never a bad read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "linkage.h"
#include "pe_file.h"
#include "records.h"

// One element of the tree, in drawing order: root first, then each
// element's next_list depth first.
struct TreeElement {
  ElementHeader *record;
  int parent; // index of the element it is drawn over, -1 for the root
  int depth;
  size_t size; // bytes of its record kind
};

// Most gauges a module's gauge_table may list; a longer table is refused.
constexpr size_t MaxModuleGauges = 256;

struct GaugeTree {
  LinkageRecord *linkage = nullptr;
  GaugeHeader *header = nullptr;
  size_t index = 0;  // the gauge's place in gauge_table, from 0
  size_t gauges = 1; // how many gauges gauge_table lists
  std::string name;  // as its author wrote it, decoded into UTF-8 (module_text.h)
  std::vector<TreeElement> elements;
  std::vector<std::string> notes; // top-level list entries past the root, which the host never uses
};

// Sections of the loaded image, as the file lists them.
class ImageMap {
public:
  // `base` is where the loader mapped the image that `pe` describes.
  ImageMap(uintptr_t base, const PeFile &pe);
  // True when [p, p + bytes) lies inside one section's virtual size.
  bool Holds(const void *p, size_t bytes) const;
  // True when p is inside an executable section.
  bool IsCode(const void *p) const;
  // The section that holds p, or null.
  const PeSection *SectionOf(const void *p) const;

private:
  uintptr_t base_;
  const PeFile &pe_;
};

// Reads Linkage's gauge_table: the GaugeHeader addresses up to the null that
// ends it, 1 to MaxModuleGauges of them, each a whole header inside the
// module's image on its boundary. On failure false with a one-line reason.
bool ReadGaugeTable(const LinkageRecord *linkage, const ImageMap &map, std::vector<GaugeHeader *> *out,
                    std::string *error);

// Reads a header's name up to its NUL, which must lie inside the module's
// data, decoded into UTF-8 (module_text.h).
bool ReadGaugeName(const GaugeHeader &header, const ImageMap &map, std::string *name, std::string *error);

// Reads and checks the tree of the gauge at `index` (from 0) of gauge_table;
// on failure returns false with a one-line reason, which in a module of
// several gauges starts with the gauge's 1-based position ("gauge 2: ").
bool ReadGaugeTree(LinkageRecord *linkage, const ImportTableRecord *import_table, const ImageMap &map, GaugeTree *out,
                   std::string *error, size_t index = 0);

// The host variables the elements' own slots name (each moving image's x and
// y, each needle's), in tree order, each once; 0 names none and is left out.
std::vector<uint32_t> SlotVariables(const GaugeTree &tree);

// Reads the mouse list that starts at `list`: entries up to and including
// the first of kind 0, which must end inside the list's section.
bool ReadMouseList(const ImageMap &map, const MouseRect *list, std::vector<const MouseRect *> *out, std::string *error);

// "static image", "needle", "moving image".
const char *ElementKindName(uint32_t kind);
size_t ElementRecordSize(uint32_t kind); // 0 for an unknown kind

// Hex form of an address or word: "0x10002040".
std::string Hex(uint32_t value);
std::string Hex(const void *p);
