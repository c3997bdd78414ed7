// Which of a module's routines the host is running, so that a module that
// crashes, hangs or ends the process can be named by what it was doing.
//
// The activity names module code as a message reads it: "GaugeInstall",
// "the callbacks of element 1", "the library entry". It is kept per thread;
// a listener (the worker child's channel to its parent) hears every change.
#pragma once

#include <string>

void SetActivity(const std::string &what);
const std::string &CurrentActivity();

// Called on the thread that changed the activity, with the new one.
using ActivityListener = void (*)(const std::string &what);
void SetActivityListener(ActivityListener listener);

// Marks the time the thread runs module code (a routine, a callback, the
// library entry), so that a fault then is told from the host's own faults.
class ModuleCodeScope {
public:
  ModuleCodeScope();
  ~ModuleCodeScope();
  ModuleCodeScope(const ModuleCodeScope &) = delete;
  ModuleCodeScope &operator=(const ModuleCodeScope &) = delete;
};
bool InModuleCode();

// A fault of the module that the host cannot continue after, such as a call
// through a services slot it was never given (the host cannot tell how many
// arguments were pushed). With a handler set, ReportModuleFault calls it and
// the handler does not return; without one, ReportModuleFault returns false
// and the caller keeps the fault as an ordinary error.
using ModuleFaultHandler = void (*)(const std::string &fault);
void SetModuleFaultHandler(ModuleFaultHandler handler);
bool ReportModuleFault(const std::string &fault);
