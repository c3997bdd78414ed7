/*
 * Walks the records of a loaded module in memory and builds a GaugeTree from them. ImageMap
 * answers whether an address range lies in one of the module's sections, and the readers ask it
 * before following pointers. ReadGaugeTree checks the two exported records, gets the headers from
 * ReadGaugeTable, then has ReadHeaderAndElements check the chosen header and descend from its
 * first element through TreeReader. The first failure stops the walk and leaves its reason in the
 * caller's error string. SlotVariables works on a finished tree and repeats none of the checks.
 */
#include "record_tree.h"

#include <algorithm>
#include <set>

#include "module_text.h"

namespace {
// How deep next_lists may nest before the tree counts as runaway.
constexpr int MaxDepth = 64;
// Records are packed to 4 bytes (abi.h), and no compiler places one off
// that boundary: such a record is refused rather than read.
constexpr uintptr_t RecordAlignment = 4;

// True for null as well, so optional pointers can be passed without a separate test.
bool OnBoundary(const void *p) { return reinterpret_cast<uintptr_t>(p) % RecordAlignment == 0; }
std::string OffBoundary(const std::string &what, const void *p) {
  return what + " at " + Hex(p) + " is not on a 4-byte boundary";
}
} // namespace

std::string Hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%08X", value);
  return text;
}
std::string Hex(const void *p) { return Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p))); }

const char *ElementKindName(uint32_t kind) {
  switch (kind) {
  case ElementKindStaticImage: return "static image";
  case ElementKindNeedle: return "needle";
  case ElementKindMovingImage: return "moving image";
  default: return "unknown";
  }
}

// The 0 for an unknown kind is what ReadElement uses to refuse a record before casting it to a
// larger type.
size_t ElementRecordSize(uint32_t kind) {
  switch (kind) {
  case ElementKindStaticImage: return sizeof(StaticImageElement);
  case ElementKindNeedle: return sizeof(NeedleElement);
  case ElementKindMovingImage: return sizeof(MovingImageElement);
  default: return 0;
  }
}

// Keeps a reference to pe, which must outlive the map.
ImageMap::ImageMap(uintptr_t base, const PeFile &pe) : base_(base), pe_(pe) {}

const PeSection *ImageMap::SectionOf(const void *p) const {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  if (a < base_) return nullptr;
  uintptr_t rva = a - base_;
  // Uses virtual_size alone, unlike PeFile::SectionAt, because these are addresses in the mapped
  // image and not positions in the file.
  for (const auto &s : pe_.sections)
    if (rva >= s.virtual_address && rva - s.virtual_address < s.virtual_size) return &s;
  return nullptr;
}

bool ImageMap::Holds(const void *p, size_t bytes) const {
  const PeSection *s = SectionOf(p);
  if (!s) return false;
  uintptr_t offset = reinterpret_cast<uintptr_t>(p) - base_ - s->virtual_address;
  // SectionOf has shown that offset is below virtual_size, so the subtraction can't wrap. In a
  // section of 0x1000 bytes, at offset 0xFF8, 8 bytes fit and 9 do not.
  return bytes <= s->virtual_size - offset;
}

bool ImageMap::IsCode(const void *p) const {
  const PeSection *s = SectionOf(p);
  return s && (s->characteristics & PeScnExecute);
}

namespace {

// The state of one walk. tree.header must be set before ReadElement runs, as each element is
// compared with it, and seen must last for the whole tree so that repeats are found across
// different lists.
struct TreeReader {
  const ImageMap &map;
  GaugeTree &tree;
  std::string &error;
  std::set<const void *> seen;

  bool Fail(const std::string &why) {
    error = why;
    return false;
  }

  // Reads an ElementList: element pointers up to the first null.
  bool ReadList(ElementHeader *const *list, const char *what, std::vector<ElementHeader *> *out) {
    if (!OnBoundary(list)) return Fail(OffBoundary(what, list));
    // Each slot is checked before it is read, so a list without a null stops at its section's end.
    // The element pointers gathered here are still unchecked; ReadElement does that.
    for (size_t i = 0;; ++i) {
      if (!map.Holds(list + i, sizeof *list))
        return Fail(std::string(what) + " at " + Hex(list) + " has no end mark inside the module's data");
      if (!list[i]) return true;
      out->push_back(list[i]);
    }
  }

  // Checks one element, appends it, then recurses into its next_list. The common header must be
  // shown to lie in the image before kind can be read, and kind gives the full size that must fit
  // before the fields of a needle or moving image are touched.
  bool ReadElement(ElementHeader *e, int parent, int depth) {
    if (depth > MaxDepth) return Fail("next_lists nest deeper than " + std::to_string(MaxDepth));
    if (!map.Holds(e, sizeof(ElementHeader))) return Fail("element at " + Hex(e) + " lies outside the module's image");
    if (!OnBoundary(e)) return Fail(OffBoundary("element", e));
    // Any second arrival is refused, so an element listed by two parents fails just like one that
    // leads back to itself. This also keeps the walk finite.
    if (!seen.insert(e).second) return Fail("element at " + Hex(e) + " is reached twice: the next_lists form a cycle");
    size_t size = ElementRecordSize(e->kind);
    if (!size) return Fail("element at " + Hex(e) + " has unknown kind " + std::to_string(e->kind));
    if (!map.Holds(e, size))
      return Fail(std::string(ElementKindName(e->kind)) + " element at " + Hex(e) + " runs past the module's data");
    if (e->gauge != tree.header)
      return Fail("element at " + Hex(e) + " names gauge " + Hex(e->gauge) + ", not its header " + Hex(tree.header));
    // Null means the element has no FailureList and is accepted; the boundary test below lets null
    // through too.
    if (e->failures && !map.Holds(e->failures, sizeof(FailureList)))
      return Fail("element at " + Hex(e) + " has a failures pointer outside the module's image");
    if (!OnBoundary(e->failures)) return Fail(OffBoundary("the FailureList of element " + Hex(e), e->failures));
    if (e->kind == ElementKindNeedle) {
      auto *n = reinterpret_cast<NeedleElement *>(e);
      // The count is limited before it is multiplied, which keeps the byte size small enough for a
      // 32-bit size_t. A needle with no scale points needs no table in the image.
      if (n->scale_count > (1u << 16) ||
          (n->scale_count && !map.Holds(n->scale, size_t(n->scale_count) * sizeof(ScalePoint))))
        return Fail("needle at " + Hex(e) + ": its scale table of " + std::to_string(n->scale_count) +
                    " entries does not lie inside the module's data");
      if (!OnBoundary(n->scale)) return Fail(OffBoundary("the scale table of needle " + Hex(e), n->scale));
      // Strictly ascending: values 0, 10, 10 fail at entry 2. Writing the test as a negated > also
      // refuses a NaN, for which every comparison is false.
      for (uint32_t i = 1; i < n->scale_count; ++i)
        if (!(n->scale[i].value > n->scale[i - 1].value))
          return Fail("needle at " + Hex(e) + ": scale table values do not ascend at entry " + std::to_string(i));
      if (!map.IsCode(reinterpret_cast<const void *>(n->callback)))
        return Fail("needle at " + Hex(e) + ": its callback does not point into the module's code");
    } else if (e->kind == ElementKindMovingImage) {
      auto *m = reinterpret_cast<MovingImageElement *>(e);
      if (!map.IsCode(reinterpret_cast<const void *>(m->x_callback)) ||
          !map.IsCode(reinterpret_cast<const void *>(m->y_callback)))
        return Fail("moving image at " + Hex(e) + ": a callback does not point into the module's code");
      // The negated form refuses a NaN limit, which a plain x_min > x_max would let pass. Equal
      // limits are accepted.
      if (!(m->x_min <= m->x_max) || !(m->y_min <= m->y_max))
        return Fail("moving image at " + Hex(e) + ": an axis range is empty or not a number");
    }
    // Taken before the push, so it is this element's own position. Children store it as their
    // parent; an index stays valid when the vector grows, where a pointer would not. Appending
    // before the descent puts each parent ahead of its children.
    int index = int(tree.elements.size());
    tree.elements.push_back({.record = e, .parent = parent});
    if (!e->next_list) return true;
    std::vector<ElementHeader *> next;
    if (!ReadList(e->next_list, "next_list", &next)) return false;
    for (ElementHeader *child : next)
      if (!ReadElement(child, index, depth + 1)) return false;
    return true;
  }
};

// The header's own fields, then its elements from the top ElementList.
bool ReadHeaderAndElements(TreeReader &reader, GaugeTree &tree) {
  const ImageMap &map = reader.map;
  const GaugeHeader &h = *tree.header;
  // Comes first because the other fields are read according to this version's layout.
  if (h.version != GaugeHeaderVersion)
    return reader.Fail("the GaugeHeader's version is " + std::to_string(h.version) + ", not " +
                       std::to_string(GaugeHeaderVersion));
  if (!ReadGaugeName(h, map, &tree.name, &reader.error)) return false;
  const void *routines[] = {(const void *)h.routine_1,       (const void *)h.install_routine, (const void *)h.routine_3,
                            (const void *)h.routine_4,       (const void *)h.routine_5,       (const void *)h.routine_6,
                            (const void *)h.teardown_routine};
  // None of the seven may be null: address 0 lies below the base of a loaded image, so IsCode
  // rejects it.
  for (const void *r : routines)
    if (!map.IsCode(r)) return reader.Fail("a routine of the GaugeHeader does not point into the module's code");
  if (!map.Holds(h.element_list, sizeof(void *)))
    return reader.Fail("the top ElementList at " + Hex(h.element_list) + " lies outside the module's image");
  std::vector<ElementHeader *> top;
  if (!reader.ReadList(h.element_list, "the top ElementList", &top)) return false;
  if (top.empty()) return reader.Fail("the top ElementList is empty");
  // Further entries are noted, not refused. They are never passed to ReadElement, so nothing is
  // known about the records they point to.
  for (size_t i = 1; i < top.size(); ++i)
    tree.notes.push_back("top ElementList entry " + std::to_string(i) + " is never handed to the host");
  if (!reader.ReadElement(top[0], -1, 0)) return false;
  // ReadElement appends an element before its children, so position 0 is the root.
  if (tree.elements[0].record->kind != ElementKindStaticImage)
    return reader.Fail("the root element is a " + std::string(ElementKindName(tree.elements[0].record->kind)) +
                       ", not a static image");
  return true;
}

} // namespace

// Reads linkage directly, so the caller must already know that the record lies in the image, as
// ReadGaugeTree makes sure. On failure `out` may hold the headers accepted so far.
bool ReadGaugeTable(const LinkageRecord *linkage, const ImageMap &map, std::vector<GaugeHeader *> *out,
                    std::string *error) {
  out->clear();
  GaugeHeader *const *table = linkage->gauge_table;
  for (size_t i = 0;; ++i) {
    if (!map.Holds(table + i, sizeof *table)) {
      *error = "Linkage's gauge_table has no null end inside the module's data";
      return false;
    }
    GaugeHeader *header = table[i];
    if (!header) break;
    // Tested after the null check, so 256 gauges followed by a null are accepted and a 257th
    // header is refused.
    if (i == MaxModuleGauges) {
      *error = "Linkage's gauge_table lists more than " + std::to_string(MaxModuleGauges) + " gauges";
      return false;
    }
    // One gauge's header is named as it always was; of several, by position.
    const std::string which = i == 0 && !table[1] ? "the GaugeHeader" : "gauge_table entry " + std::to_string(i + 1);
    if (!map.Holds(header, sizeof(GaugeHeader))) {
      *error = which + " at " + Hex(header) + " lies outside the module's image";
      return false;
    }
    if (!OnBoundary(header)) {
      *error = OffBoundary(which, header);
      return false;
    }
    out->push_back(header);
  }
  if (out->empty()) *error = "Linkage lists no gauge";
  return !out->empty();
}

// The name is emptied first and filled after the NUL is found, so a failure leaves it empty and
// not half read.
bool ReadGaugeName(const GaugeHeader &header, const ImageMap &map, std::string *name, std::string *error) {
  name->clear();
  if (!map.Holds(header.name, 1)) return *error = "the gauge's name lies outside the module's image", false;
  std::string bytes;
  for (const char *c = header.name;; ++c) {
    // Asked for each character, since the length is unknown until the NUL turns up.
    if (!map.Holds(c, 1)) return *error = "the gauge's name has no terminating NUL inside the module's data", false;
    if (!*c) break;
    bytes += *c;
  }
  *name = DecodeModuleText(bytes);
  return true;
}

// Expects a fresh GaugeTree, because elements and notes are appended to whatever is there. The
// reader's error refers to the same string as `error`, so a reason set by any of the helpers
// reaches the caller.
bool ReadGaugeTree(LinkageRecord *linkage, const ImportTableRecord *import_table, const ImageMap &map, GaugeTree *out,
                   std::string *error, size_t index) {
  GaugeTree &tree = *out;
  TreeReader reader{map, tree, *error, {}};
  tree.linkage = linkage;
  // Must come before ReadGaugeTable, which follows linkage->gauge_table.
  if (!map.Holds(tree.linkage, sizeof(LinkageRecord))) return reader.Fail("Linkage lies outside the module's data");
  if (!map.Holds(import_table, sizeof(ImportTableRecord)))
    return reader.Fail("ImportTable lies outside the module's data");
  if (!OnBoundary(linkage)) return reader.Fail(OffBoundary("Linkage", linkage));
  if (!OnBoundary(import_table)) return reader.Fail(OffBoundary("ImportTable", import_table));
  std::vector<GaugeHeader *> headers;
  if (!ReadGaugeTable(linkage, map, &headers, error)) return false;
  // Positions are reported from 1: index 2 in a module of two gauges gives "Linkage lists 2
  // gauges, not 3".
  if (index >= headers.size())
    return reader.Fail("Linkage lists " + std::to_string(headers.size()) + " gauges, not " + std::to_string(index + 1));
  tree.header = headers[index];
  tree.index = index;
  tree.gauges = headers.size();
  if (!ReadHeaderAndElements(reader, tree)) {
    // Added here, once, so the messages below need not know which gauge they concern. Failures
    // above this point concern the module or the request and carry no such prefix.
    if (tree.gauges > 1) *error = "gauge " + std::to_string(index + 1) + ": " + *error;
    return false;
  }
  return true;
}

// Appends to `out` without clearing it, and the entries read before a failure stay there. The
// pointers lead into the module's own memory, so they are good only while it stays loaded.
bool ReadMouseList(const ImageMap &map, const MouseRect *list, std::vector<const MouseRect *> *out,
                   std::string *error) {
  if (!OnBoundary(list)) {
    *error = OffBoundary("the mouse list", list);
    return false;
  }
  for (const MouseRect *entry = list;; ++entry) {
    // The whole entry must fit before its kind is read, the end entry included.
    if (!map.Holds(entry, sizeof(MouseRect))) {
      *error = "the mouse list at " + Hex(list) + " has no end entry inside the module's data";
      return false;
    }
    out->push_back(entry);
    if (entry->kind == MouseRectEnd) return true;
  }
}

// The casts rely on ReadElement having matched each record's size to its kind. A linear search
// instead of a set keeps the order of first use: ids 7, 0, 3, 7 give 7, 3.
std::vector<uint32_t> SlotVariables(const GaugeTree &tree) {
  std::vector<uint32_t> ids;
  auto add = [&ids](uint32_t id) {
    if (id != 0 && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  for (const TreeElement &e : tree.elements) {
    if (e.record->kind == ElementKindMovingImage) {
      auto &mv = *reinterpret_cast<const MovingImageElement *>(e.record);
      add(mv.x_var.var_id), add(mv.y_var.var_id);
    } else if (e.record->kind == ElementKindNeedle) {
      add(reinterpret_cast<const NeedleElement *>(e.record)->var.var_id);
    }
  }
  return ids;
}
