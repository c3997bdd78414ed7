/*
 * Keeps, for each thread, the current activity and how deep it is in module code, and for the
 * whole process the listener and fault handler, which are atomic because any thread may call them.
 */
#include "activity.h"

#include <atomic>

namespace {
thread_local std::string t_activity = "the library entry";
// A count, not a flag: when a nested scope ends, 2 drops to 1 and InModuleCode stays true.
thread_local int t_module_code_depth = 0;
std::atomic<ActivityListener> g_listener{nullptr};
std::atomic<ModuleFaultHandler> g_fault_handler{nullptr};
} // namespace

void SetActivity(const std::string &what) {
  t_activity = what;
  if (ActivityListener listener = g_listener.load()) listener(what);
}

const std::string &CurrentActivity() { return t_activity; }

void SetActivityListener(ActivityListener listener) { g_listener = listener; }

void SetModuleFaultHandler(ModuleFaultHandler handler) { g_fault_handler = handler; }

bool ReportModuleFault(const std::string &fault) {
  ModuleFaultHandler handler = g_fault_handler.load();
  if (!handler) return false;
  handler(fault);
  return true;
}

ModuleCodeScope::ModuleCodeScope() { ++t_module_code_depth; }
ModuleCodeScope::~ModuleCodeScope() { --t_module_code_depth; }
bool InModuleCode() { return t_module_code_depth > 0; }
