/*
 * Implements the stdcall routines behind a services table and the host state they work on. A
 * module's call carries no host pointer, so the routines are instantiated once per table index and
 * look their host up in g_hosts. The named routines record the call first, then serve the slot or
 * install the image record, and return the recorded result. The constructor claims an index and
 * fills the table with that index's routines; the destructor gives the index back. g_hosts_mutex
 * guards claiming and release, while each host's mutex_ guards its variables, logs and image
 * records.
 */
#include "service_host.h"

#include <stdexcept>
#include <utility>

#include "activity.h"

namespace {

// A null entry is a free index, which a later host may take over once its earlier owner is gone.
ServiceHost *g_hosts[MaxServiceHosts] = {};
std::mutex g_hosts_mutex;

// Narrows a pointer to the 32 bits a stdcall argument takes; in a 32-bit process nothing is lost.
uint32_t Addr(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// The table's routines, one set per table index I so that calls through
// different tables reach different code.
template <int I> struct TableRoutines {
  template <uint32_t Slot> static uint32_t FRAME_STDCALL Element(ElementHeader *root) {
    return ServiceHost::At(I)->Record(Slot, {Addr(root)});
  }
  template <uint32_t Slot> static uint32_t FRAME_STDCALL ElementWithValue(ElementHeader *root, uint32_t value) {
    return ServiceHost::At(I)->Record(Slot, {Addr(root), value});
  }
  // An image record is made for whatever root is passed, but only a static image has the
  // host_image field to receive its address. Another kind is reported as an error, and the module
  // still gets its result.
  static uint32_t FRAME_STDCALL ElementInstall(ElementHeader *root, uint32_t value) {
    ServiceHost *host = ServiceHost::At(I);
    uint32_t result = host->Record(SlotElementInstall, {Addr(root), value});
    HostImageRecord *image = host->InstallImage(root);
    if (root->kind == ElementKindStaticImage)
      reinterpret_cast<StaticImageElement *>(root)->host_image = Addr(image);
    else
      host->ReportError("ElementInstall: root element is not a static image");
    return result;
  }
  static uint32_t FRAME_STDCALL MouseListSetUp(MouseRect *list, GaugeHeader *gauge, uint32_t image) {
    return ServiceHost::At(I)->Record(SlotMouseListSetUp, {Addr(list), Addr(gauge), image});
  }
  template <uint32_t Slot> static uint32_t FRAME_STDCALL MouseList(MouseRect *list, GaugeHeader *gauge) {
    return ServiceHost::At(I)->Record(Slot, {Addr(list), Addr(gauge)});
  }
  static uint32_t FRAME_STDCALL HostVarBind(HostVarSlot *slot) {
    ServiceHost *host = ServiceHost::At(I);
    uint32_t result = host->Record(SlotHostVarBind, {Addr(slot)});
    slot->value = host->Var(slot->var_id);
    // The hook runs with the host's mutex released, so it may call SetVar or calls() without a
    // deadlock, and it may overwrite the value just served.
    if (host->on_bind) host->on_bind(slot);
    return result;
  }
  static uint32_t FRAME_STDCALL HostVarRefresh(HostVarSlot *slot) {
    ServiceHost *host = ServiceHost::At(I);
    uint32_t result = host->Record(SlotHostVarRefresh, {Addr(slot)});
    slot->value = host->Var(slot->var_id);
    if (host->on_refresh) host->on_refresh(slot);
    return result;
  }
  // Any other slot: takes nothing (a caller that pushed arguments shows up
  // as an unbalanced stack as well) and reports the call, as a fault that
  // ends the run where a handler is set.
  template <uint32_t Slot> static uint32_t FRAME_STDCALL Unassigned() {
    const std::string fault = "call through unassigned services slot " + std::to_string(Slot);
    // A fault that ReportModuleFault does not take is kept among the host's errors, and the module
    // gets 0 back.
    if (!ReportModuleFault(fault)) ServiceHost::At(I)->ReportError(fault);
    return 0;
  }

  // The fold gives every slot its own instantiation of Unassigned, which is how the message can
  // name the slot's number.
  template <uint32_t... Slots> static void FillUnassigned(void **slots, std::integer_sequence<uint32_t, Slots...>) {
    ((slots[Slots] = reinterpret_cast<void *>(&Unassigned<Slots>)), ...);
  }

  static void Fill(PanelServices *t) {
    // Fills the table as a flat array of pointers first, so that no slot is left null; the named
    // routines then replace their slots. The other order would overwrite them.
    FillUnassigned(reinterpret_cast<void **>(t), std::make_integer_sequence<uint32_t, PanelServiceSlotCount>{});
    t->ElementService24 = Element<SlotElementService24>;
    t->ElementInstall = ElementInstall;
    t->ElementService26 = Element<SlotElementService26>;
    t->ElementService27 = Element<SlotElementService27>;
    t->ElementService28 = ElementWithValue<SlotElementService28>;
    t->ElementService29 = Element<SlotElementService29>;
    t->ElementRemove = Element<SlotElementRemove>;
    t->MouseListSetUp = MouseListSetUp;
    t->MouseListRegister = MouseList<SlotMouseListRegister>;
    t->MouseListUnregister = MouseList<SlotMouseListUnregister>;
    t->HostVarBind = HostVarBind;
    t->HostVarRefresh = HostVarRefresh;
  }
};

template <int... I> void FillTable(int index, PanelServices *t, std::integer_sequence<int, I...>) {
  ((index == I ? TableRoutines<I>::Fill(t) : void()), ...);
}

} // namespace

ServiceHost::ServiceHost() : index_(-1), table_{} {
  std::lock_guard<std::mutex> lock(g_hosts_mutex);
  for (int i = 0; i < MaxServiceHosts; ++i) {
    // The lowest free index wins: with 0 and 2 taken, the new host gets 1.
    if (!g_hosts[i]) {
      index_ = i;
      g_hosts[i] = this;
      break;
    }
  }
  // A constructor that throws has no destructor run after it, so g_hosts is never indexed with -1.
  if (index_ < 0) throw std::runtime_error("too many service hosts at once");
  FillTable(index_, &table_, std::make_integer_sequence<int, MaxServiceHosts>{});
}

ServiceHost::~ServiceHost() {
  std::lock_guard<std::mutex> lock(g_hosts_mutex);
  g_hosts[index_] = nullptr;
}

// Gives null once the host at `index` is destroyed, so a host must outlive the calls a module
// makes through its table.
ServiceHost *ServiceHost::At(int index) { return g_hosts[index]; }

void ServiceHost::SetVar(uint32_t var_id, double value) {
  std::lock_guard<std::mutex> lock(mutex_);
  vars_[var_id] = value;
}

double ServiceHost::Var(uint32_t var_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = vars_.find(var_id);
  return it == vars_.end() ? 0.0 : it->second;
}

uint32_t ServiceHost::ResultFor(int table, uint32_t slot, uint64_t call_number) {
  // Table 1, slot 25, call 3 gives 0x51190003. Only the low 16 bits of the call number fit, so
  // call 65536 repeats the value of call 0.
  return 0x50000000u | (static_cast<uint32_t>(table) << 24) | (slot << 16) |
         static_cast<uint32_t>(call_number & 0xFFFF);
}

uint32_t ServiceHost::Record(uint32_t slot, std::initializer_list<uint32_t> args) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbered before the increment, so a host's first call is number 0. The count advances even
  // when keep_log is off.
  uint32_t result = ResultFor(index_, slot, call_count_);
  ++call_count_;
  if (keep_log) calls_.push_back({.table = index_, .slot = slot, .args = args, .result = result});
  return result;
}

void ServiceHost::ReportError(std::string message) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(std::move(message));
}

HostImageRecord *ServiceHost::InstallImage(ElementHeader *root) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Installing the same root again resets its record in place, so an address already stored in
  // host_image stays good for the host's lifetime.
  auto &image = images_[root];
  if (!image) image = std::make_unique<HostImageRecord>();
  *image = {.tag = HostImageTag, .background_image = {root->bitmap_id, 0, 0}, .element = root};
  return image.get();
}

HostImageRecord *ServiceHost::host_image_for(const ElementHeader *root) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = images_.find(root);
  return it == images_.end() ? nullptr : it->second.get();
}

std::vector<ServiceCall> ServiceHost::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> ServiceHost::errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

uint64_t ServiceHost::call_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return call_count_;
}

void ServiceHost::ClearLog() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The call count, variables and image records stay, so results carry on from the numbers already
  // used.
  calls_.clear();
  errors_.clear();
}

std::string ServiceSlotName(uint32_t slot) {
  switch (slot) {
  case SlotElementService24: return "ElementService24";
  case SlotElementInstall: return "ElementInstall";
  case SlotElementService26: return "ElementService26";
  case SlotElementService27: return "ElementService27";
  case SlotElementService28: return "ElementService28";
  case SlotElementService29: return "ElementService29";
  case SlotElementRemove: return "ElementRemove";
  case SlotMouseListSetUp: return "MouseListSetUp";
  case SlotMouseListRegister: return "MouseListRegister";
  case SlotMouseListUnregister: return "MouseListUnregister";
  case SlotHostVarBind: return "HostVarBind";
  case SlotHostVarRefresh: return "HostVarRefresh";
  default: return "slot " + std::to_string(slot);
  }
}
