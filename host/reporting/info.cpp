/*
 * Opens a module, runs each wanted gauge through install, callbacks and teardown, and builds a
 * tree of InfoRecords that can be printed as indented text or JSON. Field values are stored as
 * JSON text from the start, so the JSON side parses them back into values and the text side strips
 * the quotes from strings. GatherInfo appends sections as it goes and stops at the first gauge
 * that fails, so after a false return the output may hold a partial list. Bitmaps that do not load
 * and missing version strings do not fail it.
 */
#include "info.h"

#include <windows.h>

#include <cmath>
#include <cstdio>

#include "gauge_loader.h"
#include "module_text.h"
#include "version_record.h"

namespace {

// A string as JSON text: UTF-8 as it is (module_text.h), control
// characters escaped.
std::string Quote(const std::string &s) {
  constexpr unsigned char FirstPrintable = 0x20, Delete = 0x7F;
  std::string out = "\"";
  // The printers parse this text again with nlohmann's parser, which throws on malformed UTF-8,
  // hence the ValidUtf8 pass. The unsigned char matters too: bytes from 0x80 up would be negative
  // as plain char and be escaped as control characters.
  for (unsigned char c : ValidUtf8(s)) {
    if (c == '"' || c == '\\')
      out += '\\', out += char(c);
    else if (c < FirstPrintable || c == Delete) {
      char esc[8];
      snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else
      out += char(c);
  }
  return out + "\"";
}
// JSON has no number for NaN or the infinities, so those become quoted strings. Seventeen
// significant digits are enough to read any double back unchanged, at the price of 0.1 showing as
// 0.10000000000000001.
std::string Num(double v) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char text[32];
  snprintf(text, sizeof text, "%.17g", v);
  return text;
}
// Callers cast 32-bit fields to int64_t because a bare uint32_t converts equally well to either
// overload and would not compile. The wider type also keeps large unsigned values positive.
std::string Num(int64_t v) { return std::to_string(v); }
std::string Addr(const void *p) { return Quote(Hex(p)); }

InfoRecord Slot(const char *name, const HostVarSlot &s) {
  return {name, {{"var_id", Num(int64_t(s.var_id))}, {"value", Num(s.value)}}, {}};
}

// `index` is the element's place in tree.elements, and the other sections use the same number to
// name it. Fields common to all kinds come first; the record is then read as its larger type only
// once `kind` has said which one it is. A kind not listed here gets the common fields alone.
InfoRecord Element(const GaugeTree &tree, size_t index) {
  const ElementHeader &e = *tree.elements[index].record;
  InfoRecord r{"element " + std::to_string(index), {}, {}};
  r.fields = {{"address", Addr(&e)},
              {"kind", Num(int64_t(e.kind))},
              {"kind_name", Quote(ElementKindName(e.kind))},
              {"bitmap_id", Num(int64_t(e.bitmap_id))},
              {"pos_x", Num(int64_t(e.pos_x))},
              {"pos_y", Num(int64_t(e.pos_y))},
              {"origin_x", Num(int64_t(e.origin_x))},
              {"origin_y", Num(int64_t(e.origin_y))},
              {"gauge", Addr(e.gauge)},
              {"next_list", Addr(e.next_list)},
              {"failures", Addr(e.failures)},
              {"render_flags", Quote(Hex(e.render_flags))}};
  if (e.kind == ElementKindStaticImage) {
    r.fields.push_back({"host_image", Quote(Hex(reinterpret_cast<const StaticImageElement &>(e).host_image))});
  } else if (e.kind == ElementKindMovingImage) {
    auto &m = reinterpret_cast<const MovingImageElement &>(e);
    InfoRecord x = Slot("x_var", m.x_var), y = Slot("y_var", m.y_var);
    x.fields.insert(x.fields.end(),
                    {{"callback", Addr((const void *)m.x_callback)}, {"min", Num(m.x_min)}, {"max", Num(m.x_max)}});
    y.fields.insert(y.fields.end(),
                    {{"callback", Addr((const void *)m.y_callback)}, {"min", Num(m.y_min)}, {"max", Num(m.y_max)}});
    // This copies both records, so the callback and range fields have to be added to them before
    // this line.
    r.children = {x, y};
  } else if (e.kind == ElementKindNeedle) {
    auto &n = reinterpret_cast<const NeedleElement &>(e);
    InfoRecord var = Slot("var", n.var);
    var.fields.push_back({"callback", Addr((const void *)n.callback)});
    r.fields.insert(r.fields.end(), {{"tip_x", Num(int64_t(n.tip_x))},
                                     {"tip_y", Num(int64_t(n.tip_y))},
                                     {"scale", Addr(n.scale)},
                                     {"scale_count", Num(int64_t(n.scale_count))},
                                     {"step_limit", Num(int64_t(n.step_limit))}});
    r.children.push_back(var);
    // One child per scale point, in table order; a count of 0 adds none.
    for (uint32_t i = 0; i < n.scale_count; ++i)
      r.children.push_back(
          {"scale point " + std::to_string(i),
           {{"x", Num(int64_t(n.scale[i].x))}, {"y", Num(int64_t(n.scale[i].y))}, {"value", Num(n.scale[i].value)}},
           {}});
  }
  return r;
}

// Windows passes either a number or a string pointer as the name. IS_INTRESOURCE tells them apart,
// and bitmaps named by a string are skipped, since elements name theirs by number. `param` carries
// the address of the caller's vector, and returning TRUE keeps the enumeration going.
BOOL CALLBACK AddResourceId(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) {
  if (IS_INTRESOURCE(name)) reinterpret_cast<std::vector<uint32_t> *>(param)->push_back(uint32_t(uintptr_t(name)));
  return TRUE;
}

// The gauge's header record, the notes on its top list with it.
InfoRecord HeaderRecord(const GaugeTree &tree) {
  const GaugeHeader &h = *tree.header;
  InfoRecord header{"gauge", {}, {}};
  // Counted from 1, as GatherInfo's `position` is, and left out when the module has a single
  // gauge.
  if (tree.gauges > 1) header.fields.push_back({"position", Num(int64_t(tree.index + 1))});
  header.fields.insert(header.fields.end(), {{"address", Addr(&h)},
                                             {"version", Num(int64_t(h.version))},
                                             {"name", Quote(tree.name)},
                                             {"element_list", Addr(h.element_list)},
                                             {"routine_1", Addr((const void *)h.routine_1)},
                                             {"install_routine", Addr((const void *)h.install_routine)},
                                             {"routine_3", Addr((const void *)h.routine_3)},
                                             {"routine_4", Addr((const void *)h.routine_4)},
                                             {"routine_5", Addr((const void *)h.routine_5)},
                                             {"routine_6", Addr((const void *)h.routine_6)},
                                             {"teardown_routine", Addr((const void *)h.teardown_routine)},
                                             {"design_width", Num(int64_t(h.design_width))}});
  for (size_t i = 0; i < tree.notes.size(); ++i)
    header.fields.push_back({"note_" + std::to_string(i + 1), Quote(tree.notes[i])});
  return header;
}

// Elements nest under the element they are drawn over.
InfoRecord ElementTree(const GaugeTree &tree, size_t i) {
  InfoRecord r = Element(tree, i);
  // Looking only at later entries relies on a parent standing before its children in
  // tree.elements, and it also bounds the recursion. With element 1 drawn over 0 and element 2
  // over 1, the result is 2 inside 1 inside 0.
  for (size_t j = i + 1; j < tree.elements.size(); ++j)
    if (tree.elements[j].parent == int(i)) r.children.push_back(ElementTree(tree, j));
  return r;
}

// The sections of the gauge `g` has open: header and elements as data;
// slot, mouse list and drives from its install, callbacks and teardown.
bool GaugeSections(OpenedGauge &g, std::vector<InfoRecord> &s, std::string *error) {
  // The pixels are not used here. Loading them makes a gauge with a missing or unreadable bitmap
  // fail before any of its sections is added and before its install routine runs.
  std::vector<Bitmap> bitmaps;
  if (!LoadElementBitmaps(g, &bitmaps, error)) return false;
  s.push_back(HeaderRecord(g.tree));
  s.push_back(ElementTree(g.tree, 0));
  RunningGauge run;
  if (!InstallGauge(g, &run, error)) return false;
  // InstallGauge fails when no slot was bound, so the pointer can be followed here. The value is
  // turned into text now, and so shows the slot as install left it, before the callbacks run.
  InfoRecord level = Slot("gauge-level slot", *run.level_slot);
  level.fields.insert(level.fields.begin(), {"address", Addr(run.level_slot)});
  s.push_back(level);
  InfoRecord mouse{
      "mouse list", {{"address", Addr(run.mouse_list)}, {"entries", Num(int64_t(run.mouse_entries.size()))}}, {}};
  for (size_t i = 0; i < run.mouse_entries.size(); ++i) {
    const MouseRect &m = *run.mouse_entries[i];
    // The area is written as a JSON array in text form, which the JSON printer turns into a real
    // array. `extra` is shown signed, so 0xFFFFFFFF reads as -1.
    mouse.children.push_back({"entry " + std::to_string(i),
                              {{"kind", Num(int64_t(m.kind))},
                               {"area", "[" + Num(int64_t(m.area[0])) + ", " + Num(int64_t(m.area[1])) + ", " +
                                            Num(int64_t(m.area[2])) + ", " + Num(int64_t(m.area[3])) + "]"},
                               {"extra", Num(int64_t(int32_t(m.extra)))}},
                              {}});
  }
  s.push_back(mouse);
  std::vector<ElementDrive> drives;
  // The `true` makes a not-a-number drive value an error, which ends the whole report rather than
  // being printed.
  if (!RunCallbacks(g, run, &drives, true, error)) return false;
  InfoRecord drive_record{"drive values with every host variable 0", {}, {}};
  // RunCallbacks adds one drive per element, so drives[i] belongs to elements[i]. Kinds without a
  // drive are skipped but keep their number: a needle at index 2 is still "element 2".
  for (size_t i = 0; i < drives.size(); ++i) {
    uint32_t kind = g.tree.elements[i].record->kind;
    if (kind == ElementKindMovingImage)
      drive_record.fields.push_back(
          {"element " + std::to_string(i), "[" + Num(drives[i].x) + ", " + Num(drives[i].y) + "]"});
    else if (kind == ElementKindNeedle)
      drive_record.fields.push_back({"element " + std::to_string(i), Num(drives[i].needle)});
  }
  s.push_back(drive_record);
  if (!TeardownGauge(&run, error)) return false;
  return true;
}

} // namespace

bool GatherInfo(const std::string &path, uint32_t position, ModuleInfo *out, std::string *error) {
  OpenedGauge g;
  // Position 0 means every gauge, and the first is opened to begin with; position 2 opens index 1.
  if (!OpenGauge(path, &g, error, position ? position - 1 : 0)) return false;
  auto &s = out->sections;
  // image_base comes from the file and loaded_at from the loaded module; they differ when Windows
  // had to place the module elsewhere.
  s.push_back({"module",
               {{"path", Quote(path)},
                {"export_name", Quote(g.pe.export_name)},
                {"image_base", Quote(Hex(g.pe.image_base))},
                {"loaded_at", Quote(Hex(uint32_t(g.module->image_base())))},
                {"file_bytes", Num(int64_t(g.file.size()))}},
               {}});
  const LinkageRecord &l = *g.tree.linkage;
  s.push_back({"linkage",
               {{"module_kind", Quote(Hex(l.module_kind))},
                {"init_routine", Addr((const void *)l.init_routine)},
                {"deinit_routine", Addr((const void *)l.deinit_routine)},
                {"gauges", Num(int64_t(g.tree.gauges))}},
               {}});
  // A half-open range of indexes: position 2 gives 1 to 2, one gauge, and position 0 in a module
  // of three gives 0 to 3. It is fixed before the loop because ReadTreeOf replaces g.tree.
  const size_t first = position ? position - 1 : 0, last = position ? position : g.tree.gauges;
  // Which gauges' elements name each bitmap: of one gauge by index, of several by [position, index].
  std::vector<std::pair<size_t, std::vector<uint32_t>>> named; // per gauge: bitmap ids in tree order
  for (size_t k = first; k < last; ++k) {
    // OpenGauge has already read the first tree. Each later read overwrites g.tree, so whatever is
    // needed from a gauge, such as its bitmap ids below, must be copied out within its own turn.
    if (k != first && !ReadTreeOf(g, k, error)) return false;
    if (!GaugeSections(g, s, error)) return false;
    std::vector<uint32_t> ids;
    for (const TreeElement &e : g.tree.elements)
      ids.push_back(e.record->bitmap_id);
    named.push_back({k, ids});
  }
  // Depends on how many gauges the module has, not on how many are shown, so asking for one gauge
  // of three still gives [position, index] pairs.
  const bool several = g.tree.gauges > 1;

  InfoRecord resources{"bitmaps", {}, {}};
  std::vector<uint32_t> ids;
  EnumResourceNamesA(static_cast<HMODULE>(g.module->handle()), reinterpret_cast<LPCSTR>(RT_BITMAP), AddResourceId,
                     reinterpret_cast<LONG_PTR>(&ids));
  for (uint32_t id : ids) {
    Bitmap b;
    std::string why;
    InfoRecord r{"bitmap " + std::to_string(id), {}, {}};
    // A bitmap that cannot be read is listed with its problem, and the rest of the report goes on.
    if (LoadModuleBitmap(g.module->handle(), id, &b, &why)) {
      r.fields = {{"width", Num(int64_t(b.width))},
                  {"height", Num(int64_t(b.height))},
                  {"bits", Num(int64_t(8))},
                  {"bytes", Num(int64_t(b.resource_bytes))}};
    } else {
      r.fields = {{"problem", Quote(why)}};
    }
    auto languages = ModuleResourceLanguages(g.module->handle(), uintptr_t(RT_BITMAP), id);
    std::string langs = "[";
    for (size_t k = 0; k < languages.size(); ++k)
      langs += (k ? ", " : "") + Num(int64_t(languages[k]));
    r.fields.push_back({"languages", langs + "]"});
    // A length above 1 means something already follows the opening bracket, so a comma is due. A
    // bitmap used by elements 0 and 3 of a lone gauge gives [0, 3]; used by element 0 of gauge 1
    // and element 3 of gauge 2, it gives [[1, 0], [2, 3]]. An empty list means that no element of
    // the gauges shown names it.
    std::string named_by = "[";
    for (const auto &[k, ids] : named)
      for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id)
          named_by += (named_by.size() > 1 ? ", " : "") +
                      (several ? "[" + Num(int64_t(k + 1)) + ", " + Num(int64_t(i)) + "]" : Num(int64_t(i)));
    r.fields.push_back({"named_by_elements", named_by + "]"});
    resources.children.push_back(r);
  }
  s.push_back(resources);

  InfoRecord version{"version", {}, {}};
  VersionRecord v;
  std::string why;
  // Without a readable version record the section stays, with no fields, and the reason is
  // dropped. Otherwise the strings follow the order of VersionStringKeys, and absent ones are left
  // out.
  if (ReadVersionRecord(path, &v, &why)) {
    for (const char *key : VersionStringKeys)
      if (v.strings.count(key)) version.fields.push_back({key, Quote(v.strings[key])});
  }
  s.push_back(version);
  return true;
}

namespace {
void Text(const InfoRecord &r, int depth, std::string &out) {
  std::string indent(size_t(depth) * 2, ' ');
  out += indent + r.name + "\n";
  for (const auto &[k, v] : r.fields) {
    // Text shows strings bare, as they read, with no control character;
    // JSON keeps the quotes.
    bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
    // Values line up after an 18-character key column: "kind" is followed by 14 spaces, and a key
    // of 18 or more by one. Parsing a quoted value undoes the escapes Quote put in before
    // ShownText sees it.
    out += indent + "  " + k + std::string(k.size() < 18 ? 18 - k.size() : 1, ' ') +
           (quoted ? ShownText(nlohmann::ordered_json::parse(v).get<std::string>()) : v) + "\n";
  }
  for (const InfoRecord &c : r.children)
    Text(c, depth + 1, out);
}
// The ordered type keeps fields in the order they were gathered, with "record" first. "children"
// appears only when there are some, so readers must allow for its absence.
nlohmann::ordered_json Json(const InfoRecord &r) {
  nlohmann::ordered_json out = {{"record", r.name}};
  for (const auto &[k, v] : r.fields)
    out[k] = nlohmann::ordered_json::parse(v);
  if (!r.children.empty()) {
    out["children"] = nlohmann::ordered_json::array();
    for (const InfoRecord &c : r.children)
      out["children"].push_back(Json(c));
  }
  return out;
}
} // namespace

std::string InfoAsText(const ModuleInfo &info) {
  std::string out;
  for (const InfoRecord &r : info.sections)
    Text(r, 0, out);
  return out;
}

nlohmann::ordered_json InfoJson(const ModuleInfo &info) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const InfoRecord &r : info.sections)
    out.push_back(Json(r));
  return out;
}

std::string InfoAsJson(const ModuleInfo &info) { return InfoJson(info).dump(2) + "\n"; }
