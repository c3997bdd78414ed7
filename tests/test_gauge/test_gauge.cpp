// The gauge of the frame's, the viewer's and the validator's tests: a tape
// with a moving bar and a needle over it. Unlike the shipped gauges its top
// ElementList holds a second element, TestStray, which the gauge routines
// must never hand to the host. Built as it stands the gauge is sound; built
// with one of these defined it is broken in exactly one way:
//   BREAK_LIST_END      the top ElementList has no null end mark
//   BREAK_MOUSE_END     the mouse list has no kind-0 end entry
//   BREAK_CYCLE         the bar's next_list leads back to the tape
//   BREAK_KIND          the bar's kind is one no host knows
//   BREAK_SCALE_COUNT   the needle claims a million scale points
//   BREAK_BITMAP_ID     the bar names a bitmap the module does not carry
//   BREAK_NAN           the bar's y callback returns not a number
//   BREAK_CRASH         the bar's y callback reads through a null pointer
// and in what it does when run (the host must survive each):
//   BREAK_HANG_INSTALL  GaugeInstall never returns
//   BREAK_HANG_CALLBACK the bar's y callback never returns
//   BREAK_HANG_ABOVE    the bar's y callback never returns while its slot's value is
//                       above HangAboveValue, and is sound at and below it
//   BREAK_HANG_AT       the bar's y callback never returns while its slot's value is
//                       exactly HangAtValue, which no range search tries, and is sound at any other
//   BREAK_SMASH_STACK   the bar's y callback writes over its caller's stack frame
//   BREAK_SCRIBBLE      the same, but far enough above its frame that it still returns
//   BREAK_EXIT_PROCESS  GaugeTeardown ends the process (imports ExitProcess)
//   BREAK_JUMP_OUTSIDE  the bar's y callback jumps to an address outside the module
//   BREAK_FP_TRAP       the bar's y callback unmasks and raises a divide-by-zero
//   BREAK_ILLEGAL       the bar's y callback runs an undefined instruction
//   BREAK_UNASSIGNED    GaugeInstall calls a services slot it was never given
//   BREAK_RECURSE       the bar's y callback recurses until the stack overflows
//   BREAK_SMASH_HANDLERS the bar's y callback writes over the record its thread's
//                       exception handlers start at, then reads through a null pointer
//   BREAK_SLOW_CALLBACKS a second needle follows the first, and the callbacks of
//                       the bar (y), the needle and that second needle each take
//                       SlowCallbackMs of the system's clock (imports GetTickCount)
//   BREAK_START_PROCESS the bar's y callback starts the program its environment's
//                       TEST_GAUGE_CHILD names, and then never returns (imports
//                       CreateProcessA and GetEnvironmentVariableA)
//   BREAK_STAYS_LOADED  GaugeInstall pins the module in its process (imports
//                       GetModuleHandleExA), so that freeing it leaves it loaded,
//                       and from its second install in one load on the bar's y
//                       callback returns not a number
// and one that is sound, though it faults (the host must let it):
//   BREAK_HANDLED_FAULT the bar's y callback reads through a null pointer under
//                       an exception handler of its own, which resumes it
// and in what the validator looks for:
//   BREAK_IMPORTS       the module imports from kernel32
//   BREAK_ENTRY         the library entry returns 0 for a thread attach
//   BREAK_ROUTINE       GaugeRoutine3 calls ElementService27 instead of 26
//   BREAK_WRITES        the bar's y callback writes the module's own records
// and in what the validator warns of (the host accepts it):
//   BREAK_OPAQUE_OVERLAY the needle lacks render flag 0x0002, so the host draws it opaque
// With BASELINE_CALLBACK the needle's callback is the benchmarks' floor.
// Records that must end the module's data (where a missing end mark runs
// out) go to the last input section of .data.
#include <stddef.h>

#include "gauge_module.h"

#define AT_END_OF_DATA __attribute__((section(".data$zz")))

constexpr uint32_t LevelVar = 2, BarVar = 73, NeedleVar = 349;
constexpr uint32_t NoSuchBitmap = 555;
// The bar's value above which BREAK_HANG_ABOVE's callback hangs.
constexpr double HangAboveValue = 50.0;
// The one value at which BREAK_HANG_AT's callback hangs.
constexpr double HangAtValue = 1234.5;
// How long each of BREAK_SLOW_CALLBACKS's callbacks takes.
constexpr uint32_t SlowCallbackMs = 1500;
// Code addresses no module or system library lies at: the first 64 KiB are
// never mapped.
constexpr uintptr_t AddressOutsideModule = 0x1000;
constexpr uint32_t SmashedWords = 32, SmashPattern = 0xDEADBEEF, ScribbleFromWord = 24;
constexpr uint32_t MxcsrDivideByZeroMask = 1u << 9;
constexpr uint32_t UnassignedSlot = 50;
// Where a 32-bit x86 thread context holds eax and eip.
constexpr uint32_t ContextEax = 0xB0, ContextEip = 0xB8;
constexpr uint32_t ExceptionContinueExecution = 0;
constexpr uint32_t RecursionPadBytes = 256;
// The radar altimeter's conversions and first slope, for the baseline.
constexpr double BaselineGroundScale = 0.00390625, BaselineFeetPerMetre = 3.2808, BaselineSlope = 0.4;

extern "C" {

#if defined(BREAK_EXIT_PROCESS) || defined(BREAK_IMPORTS) || defined(BREAK_SLOW_CALLBACKS)
__declspec(dllimport) void FRAME_STDCALL ExitProcess(uint32_t status);
__declspec(dllimport) uint32_t FRAME_STDCALL GetTickCount(void);
#endif

#if defined(BREAK_STAYS_LOADED)
__declspec(dllimport) int FRAME_STDCALL GetModuleHandleExA(uint32_t flags, const void *address, void **module);
// GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS
constexpr uint32_t PinModuleOfAddress = 0x1 | 0x4;
uint32_t TestInstalls = 0; // in this load of the module
#endif

#if defined(BREAK_START_PROCESS)
// kernel32's STARTUPINFOA (68 bytes, its size first) and PROCESS_INFORMATION.
struct TestStartupInfo {
  uint32_t size;
  uint32_t rest[16];
};
struct TestProcessInfo {
  void *process, *thread;
  uint32_t process_id, thread_id;
};
__declspec(dllimport) uint32_t FRAME_STDCALL GetEnvironmentVariableA(const char *name, char *value, uint32_t size);
__declspec(dllimport) int FRAME_STDCALL
    CreateProcessA(const char *program, char *command_line, void *, void *, int inherit_handles, uint32_t flags,
                   void *environment, const char *folder, TestStartupInfo *, TestProcessInfo *);
#endif

extern GaugeHeader TestGaugeHeader;
extern StaticImageElement TestTape, TestStray;
extern HostVarSlot TestLevelSlot;
extern MouseRect TestMouseList[];

FRAME_GAUGE_ROUTINES(Test, TestGaugeHeader, TestTape, TestLevelSlot, TestMouseList);

// Never returns, and the compiler may not assume it does.
[[noreturn, maybe_unused]] static void Spin() {
  for (;;)
    __asm__ volatile("" ::: "memory");
}

#if defined(BREAK_SLOW_CALLBACKS)
// Returns once SlowCallbackMs have passed on the system's clock.
static void TakeAWhile() {
  const uint32_t start = GetTickCount();
  while (GetTickCount() - start < SlowCallbackMs)
    __asm__ volatile("" ::: "memory");
}
#endif

#if defined(BREAK_START_PROCESS)
// The longest command line TEST_GAUGE_CHILD may hold.
constexpr uint32_t ChildCommandBytes = 1024;
// Starts the program TEST_GAUGE_CHILD names, if it names one; the handles
// to it are left open, as a careless module leaves them.
static void StartTestChild() {
  char command[ChildCommandBytes];
  const uint32_t n = GetEnvironmentVariableA("TEST_GAUGE_CHILD", command, ChildCommandBytes);
  if (n == 0 || n >= ChildCommandBytes) return;
  TestStartupInfo startup = {.size = sizeof(TestStartupInfo)};
  TestProcessInfo started;
  CreateProcessA(nullptr, command, nullptr, nullptr, 0, 0, nullptr, nullptr, &startup, &started);
}
#endif

#if defined(BREAK_RECURSE)
// Never 0, but the compiler cannot know it: the recursion is not infinite to it.
volatile uint32_t TestRecursionEnd = 1;
static uint32_t Recurse(uint32_t depth) {
  volatile uint8_t pad[RecursionPadBytes];
  pad[0] = uint8_t(depth);
  if (TestRecursionEnd == 0) return pad[0];
  return Recurse(depth + 1) + pad[0];
}
#endif

#if defined(BREAK_HANDLED_FAULT)
// Reads through a null pointer under a handler record of its own, which the
// handler resumes after with 0 in eax; then takes the record off the chain.
uint32_t TestReadUnderOwnHandler(void);
extern char TestResumeAfterFault[];
uint32_t TestOwnHandler(void *, void *, uint8_t *context, void *) {
  const uint32_t resume = uint32_t(uintptr_t(TestResumeAfterFault)), zero = 0;
  __builtin_memcpy(context + ContextEip, &resume, 4);
  __builtin_memcpy(context + ContextEax, &zero, 4);
  return ExceptionContinueExecution;
}
__asm__(".text\n"
        "_TestReadUnderOwnHandler:\n"
        "  pushl $_TestOwnHandler\n"
        "  pushl %fs:0\n"
        "  movl %esp, %fs:0\n"
        "  xorl %eax, %eax\n"
        "  movl (%eax), %eax\n"
        "_TestResumeAfterFault:\n"
        "  popl %fs:0\n"
        "  addl $4, %esp\n"
        "  ret\n");
#endif

double FRAME_STDCALL TestBarCallback(HostVarSlot *slot) {
  double value = slot->value;
  Services()->HostVarRefresh(&TestLevelSlot);
#if defined(BREAK_NAN)
  (void)value;
  return __builtin_nan("");
#elif defined(BREAK_CRASH)
  (void)value;
  return *static_cast<volatile double *>(nullptr);
#elif defined(BREAK_HANG_CALLBACK)
  (void)value;
  Spin();
#elif defined(BREAK_HANG_ABOVE)
  if (value > HangAboveValue) Spin();
  return value + TestLevelSlot.value;
#elif defined(BREAK_HANG_AT)
  if (value == HangAtValue) Spin();
  return value + TestLevelSlot.value;
#elif defined(BREAK_SLOW_CALLBACKS)
  TakeAWhile();
  return value + TestLevelSlot.value;
#elif defined(BREAK_STAYS_LOADED)
  return TestInstalls > 1 ? __builtin_nan("") : value + TestLevelSlot.value;
#elif defined(BREAK_START_PROCESS)
  (void)value;
  StartTestChild();
  Spin();
#elif defined(BREAK_SMASH_STACK)
  // From the return address (above the saved frame pointer) up through
  // the caller's frame.
  volatile uint32_t *frame = static_cast<volatile uint32_t *>(__builtin_frame_address(0)) + 1;
  for (uint32_t i = 0; i < SmashedWords; ++i)
    frame[i] = SmashPattern;
  return value;
#elif defined(BREAK_SCRIBBLE)
  // Past the frames of the call that reached it, which it leaves alone, so
  // that it returns as if nothing had happened.
  volatile uint32_t *above = static_cast<volatile uint32_t *>(__builtin_frame_address(0)) + ScribbleFromWord;
  for (uint32_t i = 0; i < SmashedWords; ++i)
    above[i] = SmashPattern;
  return value;
#elif defined(BREAK_JUMP_OUTSIDE)
  (void)value;
  return reinterpret_cast<double(FRAME_STDCALL *)(HostVarSlot *)>(AddressOutsideModule)(slot);
#elif defined(BREAK_FP_TRAP)
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr &= ~MxcsrDivideByZeroMask;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
  volatile double one = 1.0, zero = 0.0;
  (void)value;
  return one / zero;
#elif defined(BREAK_ILLEGAL)
  (void)value;
  __builtin_trap();
#elif defined(BREAK_RECURSE)
  return value + Recurse(0);
#elif defined(BREAK_SMASH_HANDLERS)
  volatile uint32_t *first_record;
  __asm__ volatile("movl %%fs:0, %0" : "=r"(first_record));
  first_record[0] = SmashPattern; // the next record
  first_record[1] = SmashPattern; // the handler
  (void)value;
  return *static_cast<volatile double *>(nullptr);
#elif defined(BREAK_HANDLED_FAULT)
  return value + TestLevelSlot.value + TestReadUnderOwnHandler();
#elif defined(BREAK_WRITES)
  TestStray.header.pos_x += 1;
  return value + TestLevelSlot.value;
#elif defined(BASELINE_CALLBACK)
  // The benchmarks' second floor: what the radar altimeter's callback must
  // do whatever the form of its scale, the slot read before the refresh,
  // the height formed from both and one multiply.
  return (value - TestLevelSlot.value * BaselineGroundScale) * BaselineFeetPerMetre * BaselineSlope;
#else
  return value + TestLevelSlot.value;
#endif
}

double FRAME_STDCALL TestOneCallback(HostVarSlot *) {
#if defined(BREAK_IMPORTS)
  return GetTickCount() ? 1.0 : 1.0;
#else
  return 1.0;
#endif
}

uint32_t FRAME_STDCALL TestInstall(uint32_t host_value) {
#if defined(BREAK_HANG_INSTALL)
  (void)host_value;
  Spin();
#elif defined(BREAK_UNASSIGNED)
  auto slots = reinterpret_cast<uint32_t(FRAME_STDCALL **)(void)>(Services());
  slots[UnassignedSlot]();
  return Test::GaugeInstall(host_value);
#elif defined(BREAK_STAYS_LOADED)
  void *self;
  GetModuleHandleExA(PinModuleOfAddress, reinterpret_cast<const void *>(&TestInstall), &self);
  ++TestInstalls;
  return Test::GaugeInstall(host_value);
#else
  return Test::GaugeInstall(host_value);
#endif
}

uint32_t FRAME_STDCALL TestRoutine3(void) {
#if defined(BREAK_ROUTINE)
  return Services()->ElementService27(&TestTape.header);
#else
  return Test::GaugeRoutine3();
#endif
}

uint32_t FRAME_STDCALL TestTeardown(void) {
#if defined(BREAK_EXIT_PROCESS)
  ExitProcess(0);
#endif
  return Test::GaugeTeardown();
}

#if defined(BREAK_ENTRY)
// Linked as the entry point in place of the frame's.
int FRAME_STDCALL TestBrokenEntry(void *, uint32_t reason, void *) { return reason == 2 ? 0 : 1; }
#endif

double FRAME_STDCALL TestNeedleCallback(HostVarSlot *slot) {
#if defined(BASELINE_CALLBACK)
  // The floor the benchmarks measure value callbacks against: the one
  // refresh every callback makes, and return.
  (void)slot;
  Services()->HostVarRefresh(&TestLevelSlot);
  return 0.0;
#else
#if defined(BREAK_SLOW_CALLBACKS)
  TakeAWhile();
#endif
  double value = slot->value;
  Services()->HostVarRefresh(&TestLevelSlot);
  return value;
#endif
}

HostVarSlot TestLevelSlot = {.var_id = LevelVar};
FailureList TestFailureList = {};

extern ElementHeader *TestTopList[];
extern ElementHeader *TestTapeNext[];
extern ElementHeader *TestBarNext[];

ScalePoint TestScale[] = {
    {.x = 60, .y = 20, .value = 0.0},
    {.x = 70, .y = 260, .value = 100.0},
};

MovingImageElement TestBar = {
    .header = {.kind =
#if defined(BREAK_KIND)
                   7,
#else
                   ElementKindMovingImage,
#endif
#if defined(BREAK_BITMAP_ID)
               .bitmap_id = NoSuchBitmap,
#else
               .bitmap_id = 110,
#endif
               .pos_x = 60,
               .pos_y = 20,
               .gauge = &TestGaugeHeader,
               .next_list = TestBarNext,
               .failures = &TestFailureList,
               .render_flags = RenderFlagsOverlay},
    .x_var = {.var_id = 0},
    .x_callback = TestOneCallback,
    .x_min = 0.0,
    .x_max = 0.0,
    .y_var = {.var_id = BarVar},
    .y_callback = TestBarCallback,
    .y_min = 0.0,
    .y_max = 240.0,
};

NeedleElement TestNeedle = {
    .header = {.kind = ElementKindNeedle,
               .bitmap_id = 120,
               .pos_x = 40,
               .pos_y = 140,
               .origin_x = 26,
               .origin_y = 26,
               .gauge = &TestGaugeHeader,
               .failures = &TestFailureList,
#if defined(BREAK_OPAQUE_OVERLAY)
               .render_flags = RenderFlagsBackground},
#else
               .render_flags = RenderFlagsOverlay},
#endif
    .var = {.var_id = NeedleVar},
    .callback = TestNeedleCallback,
    .tip_x = 154,
    .tip_y = 26,
    .scale = TestScale,
#if defined(BREAK_SCALE_COUNT)
    .scale_count = 1000000,
#else
    .scale_count = sizeof TestScale / sizeof TestScale[0],
#endif
    .step_limit = 6,
};

#if defined(BREAK_SLOW_CALLBACKS)
NeedleElement TestSecondNeedle = {
    .header = {.kind = ElementKindNeedle,
               .bitmap_id = 120,
               .pos_x = 40,
               .pos_y = 40,
               .origin_x = 26,
               .origin_y = 26,
               .gauge = &TestGaugeHeader,
               .failures = &TestFailureList,
               .render_flags = RenderFlagsOverlay},
    .var = {.var_id = NeedleVar},
    .callback = TestNeedleCallback,
    .tip_x = 154,
    .tip_y = 26,
    .scale = TestScale,
    .scale_count = sizeof TestScale / sizeof TestScale[0],
    .step_limit = 6,
};
#endif

// Listed second in the top list: never reaches the host.
StaticImageElement TestStray = {
    .header = {.kind = ElementKindStaticImage,
               .bitmap_id = 100,
               .gauge = &TestGaugeHeader,
               .render_flags = RenderFlagsBackground},
};

StaticImageElement TestTape = {
    .header = {.kind = ElementKindStaticImage,
               .bitmap_id = 100,
               .gauge = &TestGaugeHeader,
               .next_list = TestTapeNext,
               .render_flags = RenderFlagsBackground},
};

#if defined(BREAK_LIST_END)
AT_END_OF_DATA ElementHeader *TestTopList[] = {&TestTape.header, &TestStray.header, &TestStray.header,
                                               &TestStray.header};
#else
ElementHeader *TestTopList[] = {&TestTape.header, &TestStray.header, nullptr};
#endif
ElementHeader *TestTapeNext[] = {&TestBar.header, nullptr};
#if defined(BREAK_CYCLE)
ElementHeader *TestBarNext[] = {&TestNeedle.header, &TestTape.header, nullptr};
#elif defined(BREAK_SLOW_CALLBACKS)
ElementHeader *TestBarNext[] = {&TestNeedle.header, &TestSecondNeedle.header, nullptr};
#else
ElementHeader *TestBarNext[] = {&TestNeedle.header, nullptr};
#endif

#if defined(BREAK_MOUSE_END)
AT_END_OF_DATA MouseRect TestMouseList[] = {
    {.kind = MouseRectKind1, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
};
#else
MouseRect TestMouseList[] = {
    {.kind = MouseRectKind1, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
    {.kind = MouseRectEnd, .extra = MouseRectExtraNone},
};
#endif

GaugeHeader TestGaugeHeader = {
    .version = GaugeHeaderVersion,
    .name = "Test Gauge",
    .element_list = TestTopList,
    .routine_1 = Test::GaugeRoutine1,
    .install_routine = TestInstall,
    .routine_3 = TestRoutine3,
    .routine_4 = Test::GaugeRoutine4,
    .routine_5 = Test::GaugeRoutine5,
    .routine_6 = Test::GaugeRoutine6,
    .teardown_routine = TestTeardown,
    .design_width = 80,
};
}

FRAME_MODULE_GAUGES(&TestGaugeHeader);
