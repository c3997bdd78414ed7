// What a module's code may leave behind in a worker process once the task
// that ran it has returned, and could reach a later task: threads it
// started, libraries it left loaded (itself among them, with its data as
// it last wrote them), the calling thread's chain of exception handlers,
// and the calling thread's floating-point state.
//
// A worker serves several conformance checks of one module only while each
// check leaves the first three as it found them; the floating-point state
// is set back to the process's own before every check.
#pragma once

#include <stdint.h>

#include <set>

// The floating-point state of the calling thread that module code can
// change and host code does not reset: x87 control word and SSE MXCSR.
struct FloatState {
  uint16_t x87_control = 0;
  uint32_t mxcsr = 0;
};
FloatState CurrentFloatState();
// Empties the x87 stack, clears its flags, and sets both control words to `state`.
void RestoreFloatState(const FloatState &state);

// What of the process a check could leave changed: the threads started in
// it so far, its loaded libraries, and the head of the calling thread's
// handler chain. Read within the process alone, without asking the system.
struct ProcessContents {
  uint32_t threads_started = 0;  // every thread the loader has started here (a thread-attach callback counts them)
  std::set<uintptr_t> libraries; // by base address, from the loader's list
  uintptr_t handler_chain = 0;
  bool operator==(const ProcessContents &) const = default;
};
ProcessContents CurrentProcessContents();
