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
// With BASELINE_CALLBACK the needle's callback is the benchmarks' floor.
// Records that must end the module's data (where a missing end mark runs
// out) go to the last input section of .data.
#include <stddef.h>

#include "gauge_routines.h"
#include "panel_services.h"
#include "this_gauge.h"

#define AT_END_OF_DATA __attribute__((section(".data$zz")))

constexpr uint32_t LevelVar = 2, BarVar = 73, NeedleVar = 349;
constexpr uint32_t NoSuchBitmap = 555;

extern "C" {

double FRAME_STDCALL TestBarCallback(HostVarSlot *slot) {
  double value = slot->value;
  Services()->HostVarRefresh(&TestLevelSlot);
#if defined(BREAK_NAN)
  (void)value;
  return __builtin_nan("");
#elif defined(BREAK_CRASH)
  (void)value;
  return *static_cast<volatile double *>(nullptr);
#else
  return value + TestLevelSlot.value;
#endif
}

double FRAME_STDCALL TestOneCallback(HostVarSlot *) { return 1.0; }

double FRAME_STDCALL TestNeedleCallback(HostVarSlot *slot) {
#if defined(BASELINE_CALLBACK)
  // The floor the benchmarks measure value callbacks against: the one
  // refresh every callback makes, and return.
  (void)slot;
  Services()->HostVarRefresh(&TestLevelSlot);
  return 0.0;
#else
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
               .render_flags = RenderFlagsOverlay},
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
    .routine_1 = GaugeRoutine1,
    .install_routine = GaugeInstall,
    .routine_3 = GaugeRoutine3,
    .routine_4 = GaugeRoutine4,
    .routine_5 = GaugeRoutine5,
    .routine_6 = GaugeRoutine6,
    .teardown_routine = GaugeTeardown,
    .design_width = 80,
};
}
