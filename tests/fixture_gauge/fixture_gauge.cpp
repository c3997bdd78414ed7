// A small gauge built with the frame, for the frame's own tests.
//
// Unlike the shipped gauges its top ElementList holds a second element,
// FixtureStray, which the gauge routines must never hand to the host. Its
// overlay's callback refreshes the gauge-level slot and returns the sum of
// both values, so a test can see which values it read.
#include "gauge_routines.h"
#include "panel_services.h"
#include "this_gauge.h"

constexpr uint32_t FixtureLevelVar = 7;
constexpr uint32_t FixtureOverlayVar = 9;
constexpr uint32_t FixtureWidth = 16;

extern "C" {

double FRAME_STDCALL FixtureSumCallback(HostVarSlot *slot) {
  double own = slot->value;
  Services()->HostVarRefresh(&FixtureLevelSlot);
  return own + FixtureLevelSlot.value;
}

FailureList FixtureFailureList = {};

HostVarSlot FixtureLevelSlot = {.var_id = FixtureLevelVar};

extern ElementHeader *FixtureTopList[];
extern ElementHeader *FixtureBackgroundNext[];

MovingImageElement FixtureOverlay = {
    .header = {.kind = ElementKindMovingImage,
               .bitmap_id = 110,
               .pos_x = 2,
               .pos_y = 3,
               .gauge = &FixtureGaugeHeader,
               .next_list = nullptr,
               .failures = &FixtureFailureList,
               .render_flags = RenderFlagsOverlay},
    .x_var = {.var_id = 0},
    .x_callback = FixtureSumCallback,
    .x_min = 0.0,
    .x_max = 0.0,
    .y_var = {.var_id = FixtureOverlayVar},
    .y_callback = FixtureSumCallback,
    .y_min = 0.0,
    .y_max = 8.0,
};

StaticImageElement FixtureBackground = {
    .header = {.kind = ElementKindStaticImage,
               .bitmap_id = 100,
               .gauge = &FixtureGaugeHeader,
               .next_list = FixtureBackgroundNext,
               .failures = nullptr,
               .render_flags = RenderFlagsBackground},
};

// Listed second in the top list: never reaches the host.
StaticImageElement FixtureStray = {
    .header = {.kind = ElementKindStaticImage,
               .bitmap_id = 100,
               .gauge = &FixtureGaugeHeader,
               .render_flags = RenderFlagsBackground},
};

ElementHeader *FixtureTopList[] = {&FixtureBackground.header, &FixtureStray.header, nullptr};
ElementHeader *FixtureBackgroundNext[] = {&FixtureOverlay.header, nullptr};

MouseRect FixtureMouseList[] = {
    {.kind = MouseRectKind1, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
    {.kind = MouseRectEnd, .extra = MouseRectExtraNone},
};

GaugeHeader FixtureGaugeHeader = {
    .version = GaugeHeaderVersion,
    .name = "Frame Fixture",
    .element_list = FixtureTopList,
    .routine_1 = GaugeRoutine1,
    .install_routine = GaugeInstall,
    .routine_3 = GaugeRoutine3,
    .routine_4 = GaugeRoutine4,
    .routine_5 = GaugeRoutine5,
    .routine_6 = GaugeRoutine6,
    .teardown_routine = GaugeTeardown,
    .design_width = FixtureWidth,
};
}
