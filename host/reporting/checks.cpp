/*
 * Tests a gauge module against its format, from the file's headers up to the behaviour of its code
 * when called. Each check opens the module anew from its path, stops at the first failure with a
 * reason, and keeps no state for the next one. Two templates bring the checks to one signature, so
 * that a single table can list them with a name, a description, the kinds of module code they run
 * and whether they apply per module or per gauge. The activity texts set before calls into the
 * module are mapped back to those same kinds of code, so the texts and the table have to stay in
 * step.
 */
#include "checks.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "activity.h"
#include "checked_call.h"
#include "gauge_loader.h"
#include "version_record.h"

namespace {

constexpr uint32_t LinkageSpareWords = 3;
constexpr uint16_t LanguageEnglishUs = 1033;
constexpr uint32_t ImportTableExportOrdinal = 1, LinkageExportOrdinal = 2;
// Values of the host's variables with which the callbacks are tried, set on
// every variable number below TrialVarCount: a spread over the magnitudes
// gauges read, so that each range of a scale is reached.
constexpr double TrialValues[] = {0.0,    -1.0,   0.5,     1.0,     2.0,     5.0,     10.0,     20.0,   30.0,
                                  50.0,   60.0,   100.0,   150.0,   200.0,   300.0,   500.0,    1000.0, 2000.0,
                                  5000.0, 8000.0, 12000.0, 15000.0, 20000.0, 26400.0, 100000.0, -100.0};
// Variables numbered 1024 and up are not set by the trials.
constexpr uint32_t TrialVarCount = 1024;
// The version record's fixed part, as every module carries it; its versions
// are those of the strings "FileVersion" and "ProductVersion", a.b.c, with
// a fourth part 0.
constexpr uint32_t VersionPartLimit = 0xFFFF;
constexpr uint32_t FileOsWindows32 = 0x10004;
constexpr uint32_t FileTypeApplication = 1;
constexpr uint32_t FileFlagsMask = 0x3F;
constexpr uint16_t TranslationLanguage = 0x0409, TranslationCodePage = 0x04B0;

// Returns false so that a check can record its reason and leave in one statement. An earlier
// reason is overwritten, which several checks use to replace OpenGauge's detail with a pointer to
// the record-tree check.
bool Fail(std::string *reason, const std::string &why) {
  *reason = why;
  return false;
}

// Notes the first warning of a check that goes on looking for failures.
void Warn(std::string *warning, const std::string &why) {
  // Later warnings are dropped: the caller has a single reason to show.
  if (warning->empty()) *warning = why;
}

// A check that only passes or fails.
template <bool (*Check)(const std::string &, size_t, std::string *)>
CheckLevel PassOrFail(const std::string &path, size_t gauge, std::string *reason) {
  // The check is a template argument, not a captured value, so each instance is an ordinary
  // function that can stand in the table.
  return Check(path, gauge, reason) ? CheckLevel::Pass : CheckLevel::Fail;
}

// A check that may also warn: it fails as `Check` says, and otherwise
// warns with what it noted.
template <bool (*Check)(const std::string &, size_t, std::string *, std::string *)>
CheckLevel PassWarnOrFail(const std::string &path, size_t gauge, std::string *reason) {
  // Kept apart from `reason` until the check has passed; a failure after a warning reports the
  // failure alone.
  std::string warning;
  if (!Check(path, gauge, reason, &warning)) return CheckLevel::Fail;
  if (warning.empty()) return CheckLevel::Pass;
  *reason = warning;
  return CheckLevel::Warn;
}

// Keeps the low 32 bits, the size of the argument words handed to the module and logged from its
// service calls. The comparisons hold only while the module's addresses fit in them.
uint32_t Addr(const void *p) { return uint32_t(reinterpret_cast<uintptr_t>(p)); }

// The gauge index is left unnamed here and in the other per-module checks, since what they look at
// belongs to the whole file.
bool FileFormat(const std::string &path, size_t, std::string *reason) {
  OpenedGauge g;
  if (!OpenGaugeFile(path, &g, reason)) return false;
  if (g.pe.timestamp != 0) return Fail(reason, "the file carries a link timestamp; rebuilds will differ");
  for (const PeSection &s : g.pe.sections) {
    // Judged by the section's flag, not by comparing its raw and virtual sizes.
    if (s.characteristics & PeScnUninitialisedData) return Fail(reason, "section " + s.name + " is zero-fill space");
    if ((s.characteristics & PeScnWrite) && (s.characteristics & PeScnExecute))
      return Fail(reason, "section " + s.name + " is both writable and executable");
  }
  return true;
}

bool Exports(const std::string &path, size_t, std::string *reason) {
  OpenedGauge g;
  if (!OpenGaugeFile(path, &g, reason)) return false;
  // For a path without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole
  // path is the file name.
  std::string file = path.substr(path.find_last_of("/\\") + 1);
  // Letter case is ignored: "RADAR.GAU" in the export directory fits a file called "radar.gau".
  if (strcasecmp(g.pe.export_name.c_str(), file.c_str()) != 0)
    return Fail(reason, "the export directory is named \"" + g.pe.export_name + "\", not \"" + file + "\"");
  std::set<std::string> names;
  for (const PeExport &e : g.pe.exports) {
    names.insert(e.name);
    const PeSection *s = g.pe.SectionAt(e.rva);
    // An RVA that lies in no section gives a null section and fails like an export in code or in
    // read-only data.
    if (!s || (s->characteristics & PeScnExecute) || !(s->characteristics & PeScnWrite))
      return Fail(reason, "export \"" + e.name + "\" is not writable data");
    if (e.name == "ImportTable" && e.ordinal != ImportTableExportOrdinal)
      return Fail(reason, "ImportTable is export ordinal " + std::to_string(e.ordinal) + ", not 1");
    if (e.name == "Linkage" && e.ordinal != LinkageExportOrdinal)
      return Fail(reason, "Linkage is export ordinal " + std::to_string(e.ordinal) + ", not 2");
  }
  for (const char *need : {"Linkage", "ImportTable"})
    if (!names.count(need)) return Fail(reason, std::string("the module does not export ") + need);
  // Comes after the test that both names are present: with two entries in all, nothing else can be
  // exported, neither a third name, a repeated one nor one by ordinal only.
  if (g.pe.exports.size() != 2)
    return Fail(reason, "the module exports " + std::to_string(g.pe.exports.size()) + " names, not exactly two");
  return true;
}

bool NoImports(const std::string &path, size_t, std::string *reason, std::string *warning) {
  OpenedGauge g;
  if (!OpenGaugeFile(path, &g, reason)) return false;
  if (!g.pe.imported_dlls.empty()) return Fail(reason, "the module imports from " + g.pe.imported_dlls[0]);
  // Only a warning, and the check goes on: a bad entry point below still makes it fail.
  if (g.pe.has_import_directory) Warn(warning, "the module has an import directory that names no library");
  const PeSection *entry = g.pe.SectionAt(g.pe.entry_rva);
  if (!entry || !(entry->characteristics & PeScnExecute)) return Fail(reason, "the entry point does not lie in code");
  return true;
}

// Calls the entry point directly, on top of whatever the loader did when it mapped the module, to
// see the return value and stack balance for every reason code.
bool LibraryEntry(const std::string &path, size_t, std::string *reason) {
  OpenedGauge g;
  if (!LoadGauge(path, &g, reason)) return false;
  const GaugeModule *module = g.module.get();
  const void *entry = reinterpret_cast<const uint8_t *>(module->handle()) + g.pe.entry_rva;
  // Has to start with the text ModuleCodeOf looks for, or the call would be counted as running no
  // module code.
  SetActivity("the library entry");
  // The order of a library's life: process attach (1), thread attach (2), thread detach (3) and,
  // last, process detach (0).
  for (uint32_t code : {1u, 2u, 3u, 0u}) {
    CheckedCallResult r = CallChecked(entry, {Addr(module->handle()), code, 0});
    // Tested before the result, so an entry that both unbalances the stack and returns a wrong
    // value is reported for the stack.
    if (r.stack_delta) return Fail(reason, "the library entry leaves the stack unbalanced");
    if (r.eax != 1)
      return Fail(reason, "the library entry returns " + std::to_string(r.eax) + " for reason " + std::to_string(code));
  }
  return true;
}

bool Linkage(const std::string &path, size_t, std::string *reason) {
  OpenedGauge g;
  if (!LoadGauge(path, &g, reason)) return false;
  const ImageMap &map = *g.map;
  const GaugeModule *module = g.module.get();
  const LinkageRecord *l = module->linkage();
  const ImportTableRecord *it = module->import_table();
  // Has to come before any field is read: the two records are found through the module's exports,
  // and one placed near the end of a section could run past it.
  if (!map.Holds(l, sizeof *l) || !map.Holds(it, sizeof *it))
    return Fail(reason, "Linkage or ImportTable runs past the module's data");
  if (l->module_kind != LinkageModuleKind) return Fail(reason, "Linkage.module_kind is " + Hex(l->module_kind));
  // One routine serves both purposes, so the single call further down tries them both.
  if (l->init_routine != l->deinit_routine) return Fail(reason, "init_routine and deinit_routine differ");
  // Guards the call below, which would otherwise jump to whatever address the record holds.
  if (!map.IsCode(reinterpret_cast<const void *>(l->init_routine)))
    return Fail(reason, "init_routine does not point into the module's code");
  for (uint32_t i = 0; i < LinkageSpareWords; ++i)
    if (l->spare[i]) return Fail(reason, "a spare word of Linkage is not 0");
  // Filled only because ReadGaugeTable needs somewhere to put the headers; what counts here is
  // whether the table can be read.
  std::vector<GaugeHeader *> gauges;
  if (!ReadGaugeTable(l, map, &gauges, reason)) return false;
  // These are load-time values. HostWrites lets the first entry's pointer change once the gauge is
  // in use, so the null can be asked for only before that.
  if (it->entries[0].id != PanelServicesImportId || it->entries[0].pointer || it->entries[1].id ||
      it->entries[1].pointer)
    return Fail(reason, "ImportTable does not hold id 15 with a null pointer, then the end entry");
  SetActivity("Linkage's init routine");
  // Called without arguments; its return value is not judged, only the stack.
  CheckedCallResult r = CallChecked(reinterpret_cast<const void *>(l->init_routine), {});
  if (r.stack_delta) return Fail(reason, "init_routine leaves the stack unbalanced");
  return true;
}

// Spare fields and host areas the module must leave zero, and slot values
// that must be 0.0 at load. Render flag 0x0002 off an overlay (the host
// draws it opaque) or on a background is a warning.
bool ZeroFields(const GaugeTree &tree, std::string *reason, std::string *warning) {
  // Looks at raw bytes, so it works for arrays of any element type; callers pass the size in
  // bytes.
  auto zero = [](const void *p, size_t n) {
    const uint8_t *b = static_cast<const uint8_t *>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == 0; });
  };
  const GaugeHeader &h = *tree.header;
  if (h.spare || !zero(h.host_area, sizeof h.host_area)) return Fail(reason, "the GaugeHeader's spare words are not 0");
  // The spare parts are compared byte by byte but the value as a number, so a value of -0.0
  // passes.
  auto slot_ok = [&](const HostVarSlot &s) {
    return zero(s.spare_a, sizeof s.spare_a) && zero(s.spare_b, sizeof s.spare_b) && s.value == 0.0;
  };
  for (size_t i = 0; i < tree.elements.size(); ++i) {
    const ElementHeader &e = *tree.elements[i].record;
    // The number is the element's place in drawing order, with 0 for the root, and not its bitmap
    // id.
    const std::string at = "element " + std::to_string(i) + ": ";
    if (!zero(e.spare_a, sizeof e.spare_a) || e.spare_b || !zero(e.spare_c, sizeof e.spare_c))
      return Fail(reason, at + "a spare field is not 0");
    // The pointer may be null; when it is set, the whole FailureList behind it has to be zero.
    if (e.failures && !zero(e.failures, sizeof(FailureList))) return Fail(reason, at + "its FailureList is not empty");
    // Only the root has parent -1, so every other element counts as an overlay and should carry
    // the flag. Both mismatches merely warn, and the loop goes on because a later element may
    // still fail.
    bool overlay = tree.elements[i].parent >= 0;
    if (overlay && !(e.render_flags & RenderFlagOverlay))
      Warn(warning, at + "drawn over another element without render flag 0x0002: the host draws it opaque");
    if (!overlay && (e.render_flags & RenderFlagOverlay))
      Warn(warning, at + "render flag 0x0002 on an element drawn over no other");
    // The kind decides which record the header is the start of. Casting by the wrong kind would
    // read fields beyond the record that was checked.
    if (e.kind == ElementKindStaticImage) {
      auto &s = reinterpret_cast<const StaticImageElement &>(e);
      if (s.host_image || !zero(s.host_area, sizeof s.host_area)) return Fail(reason, at + "host fields are not 0");
    } else if (e.kind == ElementKindMovingImage) {
      auto &m = reinterpret_cast<const MovingImageElement &>(e);
      if (!slot_ok(m.x_var) || !slot_ok(m.y_var) || m.x_spare || m.y_spare || !zero(m.host_area, sizeof m.host_area))
        return Fail(reason, at + "host fields or spares are not 0");
    } else if (e.kind == ElementKindNeedle) {
      auto &n = reinterpret_cast<const NeedleElement &>(e);
      if (!slot_ok(n.var) || !zero(n.spare, sizeof n.spare) || !zero(n.host_area, sizeof n.host_area))
        return Fail(reason, at + "host fields or spares are not 0");
      // The scale points lie outside the needle's own record; their number comes from scale_count,
      // and with a count of 0 none is looked at.
      for (uint32_t k = 0; k < n.scale_count; ++k)
        if (!zero(n.scale[k].spare, sizeof n.scale[k].spare)) return Fail(reason, at + "a ScalePoint's spare is not 0");
    }
  }
  return true;
}

// OpenGauge finds the faults in pointers, lists and counts, with its own reason passed on as it
// stands. Only a tree that passed is handed to ZeroFields, which follows those pointers without
// checking them again.
bool RecordTree(const std::string &path, size_t gauge, std::string *reason, std::string *warning) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return false;
  return ZeroFields(g.tree, reason, warning);
}

// The list is known only once GaugeInstall has handed it over, so the gauge is installed first. A
// fault InstallGauge finds is reported in its words; what is added here is that the spare words of
// each entry are 0.
bool MouseList(const std::string &path, size_t gauge, std::string *reason) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return Fail(reason, "needs a valid record tree (see record-tree)");
  RunningGauge run;
  if (!InstallGauge(g, &run, reason)) return false;
  for (const MouseRect *m : run.mouse_entries)
    for (uint32_t w : m->spare)
      if (w) return Fail(reason, "a MouseRect's spare words are not 0");
  return true;
}

// The seven routines' service calls, in order, with their arguments and results.
bool Routines(const std::string &path, size_t gauge, std::string *reason) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return Fail(reason, "needs a valid record tree (see record-tree)");
  RunningGauge run;
  // Built by hand rather than through InstallGauge, so that the value given to Install is known
  // and the log of its service calls can be compared from the first one.
  GaugeSession session(*g.module, run.host, g.tree.header);
  const uint32_t root = Addr(g.tree.elements[0].record), header = Addr(g.tree.header);
  // Two values to recognise in the log. HostValue goes into Install and Routine5 and has to come
  // out as a service argument. MovedImage is what the root's host_image holds after the bind.
  constexpr uint32_t MovedImage = 0x0BADF00C, HostValue = 0x80000001u;
  auto *root_image = &reinterpret_cast<StaticImageElement *>(g.tree.elements[0].record)->host_image;
  // Changes host_image in the middle of GaugeInstall. The mouse list set-up must then receive
  // 0x0BADF00C + 4 = 0x0BADF010, which shows that the module reads the field after binding and not
  // a copy taken earlier.
  run.host.on_bind = [&](HostVarSlot *) { *root_image = MovedImage; };

  // Compares one routine's log with the calls it should make. The routine itself runs while the
  // arguments of `expect` are evaluated, so its calls are already logged when the body starts.
  auto expect = [&](const char *routine, std::initializer_list<std::pair<uint32_t, std::vector<uint32_t>>> want,
                    uint32_t result) {
    // Copied and then cleared, so that the next routine is compared with its own calls alone.
    auto calls = run.host.calls();
    run.host.ClearLog();
    // The count is settled first; the indexing below and calls.back() rely on it.
    if (calls.size() != want.size())
      return Fail(reason, std::string(routine) + " made " + std::to_string(calls.size()) + " service calls, not " +
                              std::to_string(want.size()));
    size_t i = 0;
    for (const auto &[slot, args] : want) {
      const ServiceCall &c = calls[i++];
      if (c.slot != slot)
        return Fail(reason, std::string(routine) + " called " + ServiceSlotName(c.slot) + " where " +
                                ServiceSlotName(slot) + " belongs");
      // 0xFFFFFFFF in the wanted list accepts any value, even a missing argument. Arguments logged
      // beyond the wanted ones are not compared, and a missing one is shown as 0 in the message.
      for (size_t k = 0; k < args.size(); ++k)
        if (args[k] != 0xFFFFFFFFu && (k >= c.args.size() || c.args[k] != args[k]))
          return Fail(reason, std::string(routine) + ": " + ServiceSlotName(slot) + " argument " +
                                  std::to_string(k + 1) + " is " + Hex(k < c.args.size() ? c.args[k] : 0));
    }
    // What the routine returned has to be the result of the last service it called.
    if (result != calls.back().result)
      return Fail(reason, std::string(routine) + " does not pass on its last service's result");
    for (const std::string &e : session.errors())
      return Fail(reason, std::string(routine) + ": " + e);
    return true;
  };
  constexpr uint32_t Any = 0xFFFFFFFFu;
  uint32_t r = session.Install(HostValue);
  // The list's address is the module's own choice, so it is taken from the third call before
  // `expect` clears the log. With any other number of calls it stays 0, and `expect` then fails on
  // the count.
  auto calls = run.host.calls();
  uint32_t list = calls.size() == 4 ? calls[2].args[0] : 0;
  if (!expect("GaugeInstall",
              {{SlotElementInstall, {root, HostValue}},
               {SlotHostVarBind, {Any}},
               {SlotMouseListSetUp, {list, header, MovedImage + 4}},
               {SlotMouseListRegister, {list, header}}},
              r))
    return false;
  // Checks the first entry only; the later ones are not followed here.
  if (!g.map->Holds(reinterpret_cast<void *>(uintptr_t(list)), sizeof(MouseRect)))
    return Fail(reason, "GaugeInstall's mouse list does not lie in the module's data");
  if (!expect("GaugeRoutine1", {{SlotElementService24, {root}}}, session.Routine1())) return false;
  if (!expect("GaugeRoutine3", {{SlotElementService26, {root}}}, session.Routine3())) return false;
  if (!expect("GaugeRoutine4", {{SlotElementService27, {root}}}, session.Routine4())) return false;
  // The one routine besides Install that takes a value, which it must hand on unchanged as the
  // second argument.
  if (!expect("GaugeRoutine5", {{SlotElementService28, {root, HostValue}}}, session.Routine5(HostValue))) return false;
  if (!expect("GaugeRoutine6", {{SlotElementService29, {root}}}, session.Routine6())) return false;
  // The mouse list has to be unregistered, with the same address GaugeInstall registered, before
  // the root element is removed.
  if (!expect("GaugeTeardown", {{SlotMouseListUnregister, {list, header}}, {SlotElementRemove, {root}}},
              session.Teardown()))
    return false;
  return true;
}

// Every callback returns a number for ordinary values, balances the stack,
// and calls nothing but HostVarRefresh on the gauge-level slot.
bool Callbacks(const std::string &path, size_t gauge, std::string *reason) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return Fail(reason, "needs a valid record tree (see record-tree)");
  RunningGauge run;
  // One installation serves all the trial values, so whatever the callbacks keep between calls
  // carries over from one round to the next.
  if (!InstallGauge(g, &run, reason)) return false;
  for (double v : TrialValues) {
    // All the variables hold the same value in a round, so the check needs no knowledge of which
    // ones the gauge reads.
    for (uint32_t id = 0; id < TrialVarCount; ++id)
      run.host.SetVar(id, v);
    // Drops the calls that GaugeInstall made, and those of the round before, so that only
    // callbacks are judged.
    run.host.ClearLog();
    std::vector<ElementDrive> drives;
    if (!RunCallbacks(g, run, &drives, true, reason)) return false;
    // The slot number alone is not enough: a refresh of another slot, such as an element's own,
    // fails too.
    for (const ServiceCall &c : run.host.calls())
      if (c.slot != SlotHostVarRefresh || c.args[0] != Addr(run.level_slot))
        return Fail(reason, "a callback called " + ServiceSlotName(c.slot) + " on " + Hex(c.args[0]) +
                                ", not HostVarRefresh on the gauge-level slot");
    for (const std::string &e : run.host.errors())
      return Fail(reason, e);
  }
  return true;
}

// Over install, callbacks, routines and teardown the module writes no
// memory but the fields that are the host's.
bool HostWrites(const std::string &path, size_t gauge, std::string *reason) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return Fail(reason, "needs a valid record tree (see record-tree)");
  const uintptr_t base = g.module->image_base();
  // Address and contents of each writable section, copied before the gauge is installed. What
  // loading itself changed is thus part of the starting state and is not held against the module.
  std::vector<std::pair<uint8_t *, std::vector<uint8_t>>> before;
  for (const PeSection &s : g.pe.sections)
    if (s.characteristics & PeScnWrite) {
      uint8_t *at = reinterpret_cast<uint8_t *>(base + s.virtual_address);
      before.push_back({at, std::vector<uint8_t>(at, at + s.virtual_size)});
    }
  RunningGauge run;
  // Each variable gets a value of its own: number 5 holds 65.0.
  for (uint32_t id = 0; id < TrialVarCount; ++id)
    run.host.SetVar(id, 60.0 + id);
  // A copy by value, since the module gets access to the table itself.
  const PanelServices table_before = *run.host.table();
  if (!InstallGauge(g, &run, reason)) return false;
  std::vector<ElementDrive> drives;
  if (!RunCallbacks(g, run, &drives, false, reason)) return false;
  run.session->Routine1();
  run.session->Routine3();
  run.session->Routine4();
  run.session->Routine5(1);
  run.session->Routine6();
  // Teardown comes before the comparison, so that its writes are covered as well.
  if (!TeardownGauge(&run, reason)) return false;

  // Single byte addresses, so that a field the host owns can be let through without its neighbours
  // in the same record.
  std::set<const uint8_t *> host;
  auto allow = [&](const void *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
      host.insert(static_cast<const uint8_t *>(p) + i);
  };
  // The pointer field ZeroFields' counterpart for the import table, Linkage, wants null at load;
  // it is the host's to fill.
  allow(&g.module->import_table()->entries[0].pointer, 4);
  allow(&run.level_slot->value, 8);
  for (const TreeElement &e : g.tree.elements) {
    if (e.record->kind == ElementKindStaticImage) {
      auto *s = reinterpret_cast<StaticImageElement *>(e.record);
      allow(&s->host_image, 4);
      allow(s->host_area, sizeof s->host_area);
    } else if (e.record->kind == ElementKindMovingImage) {
      auto *m = reinterpret_cast<MovingImageElement *>(e.record);
      allow(&m->x_var.value, 8);
      allow(&m->y_var.value, 8);
    } else {
      // Reached for every kind that is neither static nor moving image, so a new element kind
      // would need a branch of its own here.
      allow(&reinterpret_cast<NeedleElement *>(e.record)->var.value, 8);
    }
  }
  // Compares end states: a byte that was changed and put back counts as unchanged. A difference at
  // offset 0x10 of a section at RVA 0x3000 is reported as 0x00003010, the address less the image
  // base.
  for (const auto &[at, bytes] : before)
    for (size_t i = 0; i < bytes.size(); ++i)
      if (at[i] != bytes[i] && !host.count(at + i))
        return Fail(reason, "the module changed its own data at RVA " + Hex(uint32_t(uintptr_t(at + i) - base)));
  if (memcmp(&table_before, run.host.table(), sizeof table_before) != 0)
    return Fail(reason, "the module changed the host's services table");
  return true;
}

// LoadElementBitmaps settles that every element's bitmap can be loaded; the languages are asked
// for separately, because loading picks one and does not tell whether there are others.
bool Bitmaps(const std::string &path, size_t gauge, std::string *reason, std::string *warning) {
  OpenedGauge g;
  if (!OpenGauge(path, &g, reason, gauge)) return Fail(reason, "needs a valid record tree (see record-tree)");
  std::vector<Bitmap> bitmaps;
  if (!LoadElementBitmaps(g, &bitmaps, reason)) return false;
  for (const TreeElement &e : g.tree.elements) {
    auto languages = ModuleResourceLanguages(g.module->handle(), uintptr_t(RT_BITMAP), e.record->bitmap_id);
    // Comparing whole lists refuses a missing language, a different one and a second one beside
    // 1033 alike.
    if (languages != std::vector<uint16_t>{LanguageEnglishUs})
      return Fail(reason, "bitmap " + std::to_string(e.record->bitmap_id) + " is not stored in language 1033 alone");
  }
  // The first bitmap belongs to the root, the gauge's background. A width that differs is only
  // worth a warning.
  if (g.tree.header->design_width != uint32_t(bitmaps[0].width))
    Warn(warning, "design_width is " + std::to_string(g.tree.header->design_width) + ", not the background's width " +
                      std::to_string(bitmaps[0].width));
  return true;
}

// The fixed part's two words for a version string of three parts, "1.2.3"
// as 1.2.3.0; false for any other text.
bool FixedVersionOf(const std::string &text, uint32_t *ms, uint32_t *ls) {
  uint32_t parts[3] = {0, 0, 0};
  // `digits` counts within the current part, so that an empty part is refused: ".1.2", "1..2" and
  // "1.2." all fail.
  size_t part = 0, digits = 0;
  for (char c : text) {
    if (c == '.' && digits && part < 2) {
      ++part;
      digits = 0;
    } else if (c >= '0' && c <= '9' && parts[part] <= VersionPartLimit) {
      // The part was at most 65535 before this digit, so it reaches 655359 at most and cannot
      // overflow. A part such as 70000 gets through here and is refused after the loop.
      parts[part] = parts[part] * 10 + uint32_t(c - '0');
      ++digits;
    } else {
      return false;
    }
  }
  if (part != 2 || !digits || parts[0] > VersionPartLimit || parts[1] > VersionPartLimit || parts[2] > VersionPartLimit)
    return false;
  *ms = parts[0] << 16 | parts[1];
  *ls = parts[2] << 16;
  // "1.2.3" has given ms 0x00010002 and ls 0x00030000, the low half of ls being the fourth part,
  // 0.
  return true;
}

// The fixed part's version (`ms`, `ls`) against the version string `key`.
bool FixedVersionMatches(const VersionRecord &v, const char *key, uint32_t ms, uint32_t ls, std::string *reason) {
  uint32_t want_ms = 0, want_ls = 0;
  // at() throws when the key is missing, so Version makes sure of all the keys before it calls
  // this.
  const std::string &text = v.strings.at(key);
  if (!FixedVersionOf(text, &want_ms, &want_ls))
    return Fail(reason,
                std::string("the string ") + key + " \"" + text + "\" is not a version of three numbers, as 1.2.3");
  if (ms != want_ms || ls != want_ls)
    return Fail(reason, std::string("the fixed part's version ") + std::to_string(ms >> 16) + "." +
                            std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                            std::to_string(ls & 0xFFFF) + " is not " + key + " \"" + text + "\" with a fourth part 0");
  return true;
}

// Takes the record from the file by its path, but the languages from the loaded module, which is
// why the module is loaded although none of its routines is called here.
bool Version(const std::string &path, size_t, std::string *reason) {
  OpenedGauge g;
  if (!LoadGauge(path, &g, reason)) return false;
  VersionRecord v;
  if (!ReadVersionRecord(path, &v, reason)) return false;
  // Any flag that is set fails as well, under the same message.
  if (v.type != FileTypeApplication || v.os != FileOsWindows32 || v.flags_mask != FileFlagsMask || v.flags)
    return Fail(reason, "the fixed part is not file type 1, OS 0x10004, flags mask 0x3F");
  if (!v.has_translation || v.language != TranslationLanguage || v.code_page != TranslationCodePage)
    return Fail(reason, "the translation entry is not 0x0409, 0x04B0");
  for (const char *key : VersionStringKeys)
    if (!v.strings.count(key)) return Fail(reason, std::string("the string table 040904b0 has no ") + key);
  if (!FixedVersionMatches(v, "FileVersion", v.file_version_ms, v.file_version_ls, reason) ||
      !FixedVersionMatches(v, "ProductVersion", v.product_version_ms, v.product_version_ls, reason))
    return false;
  // The version resource is looked up under id 1.
  if (ModuleResourceLanguages(g.module->handle(), uintptr_t(RT_VERSION), 1) != std::vector<uint16_t>{LanguageEnglishUs})
    return Fail(reason, "the version resource is not stored in language 1033 alone");
  return true;
}

} // namespace

const std::vector<ConformanceCheck> &ConformanceChecks() {
  // Installing a gauge needs the module loaded, so Installed includes Load. These flags have to
  // name all the module code a check sets off, also what its helpers run.
  constexpr uint32_t Load = RunsLibraryEntry, Installed = Load | RunsInstall;
  constexpr bool PerModule = false, PerGauge = true;
  // Built at the first call and kept until the program ends, so the pointers FindCheck gives out
  // stay valid.
  static const std::vector<ConformanceCheck> checks = {
      {"file-format", "a 32-bit x86 PE DLL without timestamp, zero-fill or writable code", PassOrFail<FileFormat>,
       RunsNoCode, PerModule},
      {"exports", "exactly ImportTable (ordinal 1) and Linkage (ordinal 2), both data, under the file's name",
       PassOrFail<Exports>, RunsNoCode, PerModule},
      {"no-imports", "no imported DLL (an import directory naming none warns); the entry point lies in code",
       PassWarnOrFail<NoImports>, RunsNoCode, PerModule},
      {"library-entry", "the library entry returns 1 for reasons 0 to 3 with a balanced stack",
       PassOrFail<LibraryEntry>, Load, PerModule},
      {"linkage", "Linkage and ImportTable hold their load-time values", PassOrFail<Linkage>, Load | RunsInitRoutine,
       PerModule},
      {"record-tree",
       "header, elements, lists, slots and scale table lie in the module and follow the format; "
       "0x0002 on exactly the overlays (else a warning)",
       PassWarnOrFail<RecordTree>, Load, PerGauge},
      {"mouse-list", "the mouse list GaugeInstall hands over ends with a kind-0 entry inside the module",
       PassOrFail<MouseList>, Installed, PerGauge},
      {"routines", "the seven routines make their service calls in order, with their arguments and results",
       PassOrFail<Routines>, Installed | RunsRoutines | RunsTeardown, PerGauge},
      {"callbacks", "every callback returns a number and calls only HostVarRefresh on the gauge-level slot",
       PassOrFail<Callbacks>, Installed | RunsCallbacks, PerGauge},
      {"host-writes", "the module changes none of its data but the fields that are the host's", PassOrFail<HostWrites>,
       Installed | RunsCallbacks | RunsRoutines | RunsTeardown, PerGauge},
      {"bitmaps", "every bitmap_id names an 8-bit BITMAP resource in language 1033; design_width fits (else a warning)",
       PassWarnOrFail<Bitmaps>, Load, PerGauge},
      {"version", "the version resource: fixed part, translation, strings, language 1033", PassOrFail<Version>, Load,
       PerModule},
  };
  return checks;
}

// Matches the start of the text only, so "GaugeRoutine3" falls under "GaugeRoutine". No prefix
// here begins another, so their order does not matter; a text that fits none counts as no module
// code.
uint32_t ModuleCodeOf(const std::string &activity) {
  const struct {
    const char *prefix;
    uint32_t code;
  } names[] = {{"the library entry", RunsLibraryEntry}, {"Linkage's init routine", RunsInitRoutine},
               {"GaugeInstall", RunsInstall},           {"GaugeTeardown", RunsTeardown},
               {"GaugeRoutine", RunsRoutines},          {"the callbacks of element", RunsCallbacks}};
  for (const auto &n : names)
    if (activity.rfind(n.prefix, 0) == 0) return n.code;
  return RunsNoCode;
}

const char *LevelName(CheckLevel level) {
  switch (level) {
  case CheckLevel::Pass: return "pass";
  case CheckLevel::Warn: return "warn";
  // Leaves the switch for the return below, so a value outside the enumeration also reads as
  // "fail".
  case CheckLevel::Fail: break;
  }
  return "fail";
}

// The name has to match exactly, letter case included; null means there is no such check.
const ConformanceCheck *FindCheck(const std::string &name) {
  for (const ConformanceCheck &c : ConformanceChecks())
    if (name == c.name) return &c;
  return nullptr;
}
