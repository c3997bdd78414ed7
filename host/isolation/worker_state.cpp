#include "worker_state.h"

#include <windows.h>

#include <winternl.h>

namespace {
LONG g_threads_started = 0;

// Called by the loader in every thread that starts in this process, before
// the thread runs any code of its own.
void NTAPI CountThreadStart(void *, DWORD reason, void *) {
  if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_threads_started);
}
} // namespace

// The program's thread-attach callbacks are the pointers the linker gathers
// between the runtime's .CRT$XLA and .CRT$XLZ.
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK gauge_count_thread_start =
    CountThreadStart;

FloatState CurrentFloatState() {
  FloatState state;
  __asm__ volatile("fnstcw %0" : "=m"(state.x87_control));
  __asm__ volatile("stmxcsr %0" : "=m"(state.mxcsr));
  return state;
}

void RestoreFloatState(const FloatState &state) {
  __asm__ volatile("fninit\n\tfldcw %0" : : "m"(state.x87_control));
  __asm__ volatile("ldmxcsr %0" : : "m"(state.mxcsr));
}

ProcessContents CurrentProcessContents() {
  ProcessContents contents;
  contents.threads_started = uint32_t(InterlockedCompareExchange(&g_threads_started, 0, 0));
  // In fs: the thread's first handler record, and the process's environment block.
  constexpr unsigned TibExceptionListOffset = 0, TebProcessOffset = 0x30;
  __asm__("movl %%fs:%c1, %0" : "=r"(contents.handler_chain) : "i"(TibExceptionListOffset));
  const PEB *process;
  __asm__("movl %%fs:%c1, %0" : "=r"(process) : "i"(TebProcessOffset));
  const LIST_ENTRY *list = &process->Ldr->InMemoryOrderModuleList;
  for (const LIST_ENTRY *link = list->Flink; link != list; link = link->Flink)
    contents.libraries.insert(
        reinterpret_cast<uintptr_t>(CONTAINING_RECORD(link, LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks)->DllBase));
  return contents;
}
