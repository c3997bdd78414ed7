/*
 * Takes a module from a path to a running gauge and back: the file is read and checked, the module
 * loaded, one gauge's tree read, and the gauge installed, called and torn down. OpenedGauge
 * carries the file, module, map and tree between these steps. RunCallbacks and TeardownGauge use
 * the session that InstallGauge creates, so they must come after it. Failures return false with
 * the reason in *error.
 */
#include "gauge_loader.h"

#include <cmath>

#include "activity.h"
#include "decimal_text.h"

bool OpenGaugeFile(const std::string &path, OpenedGauge *out, std::string *error) {
  out->path = path;
  if (!ReadFileBytes(path, &out->file, error)) return false;
  std::string why;
  if (!ParsePeFile(out->file, &out->pe, &why)) {
    *error = path + ": " + why;
    return false;
  }
  // Machine and DLL flag are read from the file's bytes, so an unsuitable file is refused before
  // LoadGauge loads it.
  if (out->pe.machine != PeMachineI386) {
    *error = path + ": not a 32-bit x86 module (machine " + Hex(out->pe.machine) + ")";
    return false;
  }
  if (!(out->pe.characteristics & PeFileDll)) {
    *error = path + ": not a DLL";
    return false;
  }
  return true;
}

bool LoadGauge(const std::string &path, OpenedGauge *out, std::string *error) {
  if (!OpenGaugeFile(path, out, error)) return false;
  out->module = GaugeModule::Load(path, error);
  if (!out->module) return false;
  // Built from the address the module really got, so it has to wait for the load.
  out->map = std::make_unique<ImageMap>(out->module->image_base(), out->pe);
  return true;
}

bool OpenGauge(const std::string &path, OpenedGauge *out, std::string *error, size_t index) {
  return LoadGauge(path, out, error) && ReadTreeOf(*out, index, error);
}

bool ReadTreeOf(OpenedGauge &gauge, size_t index, std::string *error) {
  std::string why;
  // Starts from an empty tree so that nothing of the gauge read before remains; references into
  // the old tree end here.
  gauge.tree = GaugeTree();
  if (!ReadGaugeTree(gauge.module->linkage(), gauge.module->import_table(), *gauge.map, &gauge.tree, &why, index)) {
    *error = gauge.path + ": " + why;
    return false;
  }
  return true;
}

std::string OfGauge(const GaugeTree &tree) {
  return tree.gauges <= 1 ? "" : " of gauge " + std::to_string(tree.index + 1);
}

std::string GaugePlace(const OpenedGauge &gauge) {
  if (gauge.tree.gauges <= 1) return gauge.path;
  return gauge.path + ": gauge " + std::to_string(gauge.tree.index + 1);
}

bool InstallGauge(OpenedGauge &gauge, RunningGauge *run, std::string *error, uint32_t host_value) {
  run->session = std::make_unique<GaugeSession>(*gauge.module, run->host, gauge.tree.header);
  run->session->Install(host_value);
  for (const std::string &e : run->session->errors()) {
    *error = GaugePlace(gauge) + ": GaugeInstall: " + e;
    return false;
  }
  // The slot and the mouse list are learnt from the service calls recorded during install. The
  // first call of each sort wins and later ones are ignored.
  for (const ServiceCall &call : run->host.calls()) {
    if (call.slot == SlotHostVarBind && !run->level_slot)
      run->level_slot = reinterpret_cast<HostVarSlot *>(uintptr_t(call.args[0]));
    if (call.slot == SlotMouseListRegister && !run->mouse_list)
      run->mouse_list = reinterpret_cast<const MouseRect *>(uintptr_t(call.args[0]));
  }
  // Callers read through this pointer, so the whole slot, not just its first byte, must lie inside
  // the module.
  if (!run->level_slot || !gauge.map->Holds(run->level_slot, sizeof(HostVarSlot))) {
    *error = GaugePlace(gauge) + ": GaugeInstall bound no gauge-level slot inside the module's data";
    return false;
  }
  if (!run->mouse_list) {
    *error = GaugePlace(gauge) + ": GaugeInstall registered no mouse list";
    return false;
  }
  std::string why;
  if (!ReadMouseList(*gauge.map, run->mouse_list, &run->mouse_entries, &why)) {
    *error = GaugePlace(gauge) + ": " + why;
    return false;
  }
  return true;
}

bool TeardownGauge(RunningGauge *run, std::string *error) {
  run->session->Teardown();
  for (const std::string &e : run->session->errors()) {
    *error = "GaugeTeardown: " + e;
    return false;
  }
  return true;
}

// On success, entry i of `out` belongs to element i. On failure it holds only the elements before
// the one at fault.
bool RunCallbacks(OpenedGauge &gauge, RunningGauge &run, std::vector<ElementDrive> *out, bool nan_is_error,
                  std::string *error, bool name_each_element) {
  out->clear();
  for (size_t i = 0; i < gauge.tree.elements.size(); ++i) {
    ElementHeader *e = gauge.tree.elements[i].record;
    auto element = [&] {
      return GaugePlace(gauge) + ": element " + std::to_string(i) + " (" + ElementKindName(e->kind) + ")";
    };
    // Set before the call, so that a crash or hang in it is put down to this element.
    if (name_each_element) SetActivity("the callbacks of element " + std::to_string(i) + OfGauge(gauge.tree));
    ElementDrive d = run.session->CallCallbacks(e);
    for (const std::string &fault : run.session->errors()) {
      *error = element() + ": " + fault;
      return false;
    }
    // Only the values the element's kind uses are looked at; other kinds cannot fail this test.
    bool nan = e->kind == ElementKindMovingImage ? std::isnan(d.x) || std::isnan(d.y)
               : e->kind == ElementKindNeedle    ? std::isnan(d.needle)
                                                 : false;
    if (nan_is_error && nan) {
      *error = element() + ": a callback returned not-a-number";
      return false;
    }
    out->push_back(d);
  }
  return true;
}

// One bitmap per element in tree order, so an id that two elements share is loaded twice.
bool LoadElementBitmaps(const OpenedGauge &gauge, std::vector<Bitmap> *out, std::string *error) {
  out->clear();
  for (const TreeElement &e : gauge.tree.elements) {
    Bitmap b;
    std::string why;
    if (!LoadModuleBitmap(gauge.module->handle(), e.record->bitmap_id, &b, &why)) {
      *error = GaugePlace(gauge) + ": " + why;
      return false;
    }
    out->push_back(std::move(b));
  }
  return true;
}

// Splits at the first '=', so "73=1500" gives id 73 and value 1500. The outputs are written only
// once both halves have parsed.
bool ParseVar(const std::string &text, uint32_t *id, double *value) {
  size_t eq = text.find('=');
  uint32_t n;
  double parsed;
  if (eq == std::string::npos || !ParseVarId(std::string_view(text).substr(0, eq), &n) ||
      !ParseNumber(std::string_view(text).substr(eq + 1), &parsed))
    return false;
  *id = n;
  *value = parsed;
  return true;
}
