/*
 * Drives one gauge of a loaded module against a ServiceHost. Construction stores the host's table
 * in the module, and from then on the gauge's routines and value callbacks can reach the host.
 * Each call goes through CallChecked; a nonzero stack delta is kept in errors_, and the call's
 * result is returned all the same.
 */
#include "gauge_session.h"

#include "activity.h"
#include "checked_call.h"

GaugeSession::GaugeSession(GaugeModule &module, ServiceHost &host, GaugeHeader *gauge)
    : module_(module), host_(host), gauge_(gauge ? gauge : module.gauge()) {
  // The table pointer lives in the module, not in the session, so a later session on the same
  // module redirects the services of both to its own host.
  module_.AttachServices(host_.table());
}

uint32_t GaugeSession::CallRoutine(const char *name, const void *routine, std::initializer_list<uint32_t> args) {
  SetActivity(name);
  CheckedCallResult r = CallChecked(routine, args);
  if (r.stack_delta != 0)
    errors_.push_back(std::string(name) + " left the stack unbalanced by " + std::to_string(r.stack_delta) + " bytes");
  return r.eax;
}

uint32_t GaugeSession::Routine1() { return CallRoutine("GaugeRoutine1", (const void *)gauge_->routine_1, {}); }
uint32_t GaugeSession::Install(uint32_t host_value) {
  return CallRoutine("GaugeInstall", (const void *)gauge_->install_routine, {host_value});
}
uint32_t GaugeSession::Routine3() { return CallRoutine("GaugeRoutine3", (const void *)gauge_->routine_3, {}); }
uint32_t GaugeSession::Routine4() { return CallRoutine("GaugeRoutine4", (const void *)gauge_->routine_4, {}); }
uint32_t GaugeSession::Routine5(uint32_t host_value) {
  return CallRoutine("GaugeRoutine5", (const void *)gauge_->routine_5, {host_value});
}
uint32_t GaugeSession::Routine6() { return CallRoutine("GaugeRoutine6", (const void *)gauge_->routine_6, {}); }
uint32_t GaugeSession::Teardown() { return CallRoutine("GaugeTeardown", (const void *)gauge_->teardown_routine, {}); }

double GaugeSession::CallValueCallback(ValueCallback callback, HostVarSlot *slot) {
  slot->value = host_.Var(slot->var_id);
  CheckedCallResult r =
      CallChecked((const void *)callback, {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(slot))}, true);
  if (r.stack_delta != 0)
    errors_.push_back("value callback left the stack unbalanced by " + std::to_string(r.stack_delta) + " bytes");
  // A stdcall function returns a double in st(0), not in eax.
  return r.st0;
}

ElementDrive GaugeSession::CallCallbacks(ElementHeader *element) {
  // Values that the element's kind does not drive stay as ElementDrive starts them, so a static
  // image still yields an entry.
  ElementDrive d;
  if (element->kind == ElementKindMovingImage) {
    auto *moving = reinterpret_cast<MovingImageElement *>(element);
    d.x = CallValueCallback(moving->x_callback, &moving->x_var);
    d.y = CallValueCallback(moving->y_callback, &moving->y_var);
  } else if (element->kind == ElementKindNeedle) {
    auto *needle = reinterpret_cast<NeedleElement *>(element);
    d.needle = CallValueCallback(needle->callback, &needle->var);
  }
  return d;
}

void GaugeSession::Update(ElementHeader *element, std::vector<ElementDrive> &out) {
  // The element goes in before its children, so positions in `out` follow the tree: a root with
  // one child gives the root at 0 and the child at 1. A null next_list marks a leaf, and a null
  // entry ends a list.
  out.push_back(CallCallbacks(element));
  if (element->next_list)
    for (ElementHeader **next = element->next_list; *next; ++next)
      Update(*next, out);
}

std::vector<ElementDrive> GaugeSession::UpdateElements() {
  std::vector<ElementDrive> out;
  Update(root(), out);
  return out;
}

std::vector<std::string> GaugeSession::errors() const {
  std::vector<std::string> all = errors_;
  // The host's errors follow the session's own, whatever order they happened in; clearing the
  // host's log drops only the host's part.
  for (auto &e : host_.errors())
    all.push_back(e);
  return all;
}
