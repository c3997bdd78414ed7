// A module of three gauges, built only for the tests, on the test gauge's
// bitmaps: "Panel Bar", a tape with a bar on host variable 73 (gauge-level
// 2); "Panel Needle", the tape with a needle on 349 (gauge-level 61); and
// "panel bar", whose name differs from the first only in case, a tape with
// a bar on 74 that stays parked while 61 is below 50. Each gauge has its own
// records, slot, mouse list and routines; all three are sound, but for
// PANEL_HANG_NEEDLE: the needle's callback of the second gauge never returns
// while 349 is above NeedleHangsAbove, and the other two stay sound.
// The module is built on the frame like the shipped ones.
#include "gauge_module.h"

constexpr uint32_t BarVar = 73, OtherBarVar = 74, NeedleVar = 349, GroundVar = 2, GateVar = 61;
constexpr uint32_t TapeBitmap = 100, StripBitmap = 110, NeedleBitmap = 120, TapeWidth = 80;
constexpr double GateOpen = 50.0, BarTravel = 240.0, ParkedBar = 0.0;
#if defined(PANEL_HANG_NEEDLE)
constexpr double NeedleHangsAbove = 50.0;
#endif

extern "C" {

HostVarSlot BarLevelSlot = {.var_id = GroundVar}, NeedleLevelSlot = {.var_id = GateVar},
            TwinLevelSlot = {.var_id = GateVar};
FailureList PanelFailures = {};

double FRAME_STDCALL PanelOne(HostVarSlot *) { return 1.0; }
double FRAME_STDCALL BarY(HostVarSlot *slot) {
  Services()->HostVarRefresh(&BarLevelSlot);
  return slot->value + BarLevelSlot.value;
}
double FRAME_STDCALL NeedleDrive(HostVarSlot *slot) {
  Services()->HostVarRefresh(&NeedleLevelSlot);
#if defined(PANEL_HANG_NEEDLE)
  while (slot->value > NeedleHangsAbove)
    __asm__ volatile("" ::: "memory");
#endif
  return slot->value;
}
double FRAME_STDCALL TwinY(HostVarSlot *slot) {
  Services()->HostVarRefresh(&TwinLevelSlot);
  return TwinLevelSlot.value >= GateOpen ? slot->value : ParkedBar;
}

extern GaugeHeader BarHeader, NeedleHeader, TwinHeader;
extern ElementHeader *BarTapeNext[], *NeedleTapeNext[], *TwinTapeNext[];

// Every gauge's background: the tape, under the elements of `next`.
constexpr StaticImageElement Tape(GaugeHeader *gauge, ElementHeader **next) {
  return {.header = {.kind = ElementKindStaticImage,
                     .bitmap_id = TapeBitmap,
                     .gauge = gauge,
                     .next_list = next,
                     .render_flags = RenderFlagsBackground}};
}

// A bar over the tape at `pos_x`, moved up to BarTravel pixels down by `y`.
constexpr MovingImageElement Bar(GaugeHeader *gauge, int32_t pos_x, uint32_t var, ValueCallback y) {
  return {.header = {.kind = ElementKindMovingImage,
                     .bitmap_id = StripBitmap,
                     .pos_x = pos_x,
                     .pos_y = 20,
                     .gauge = gauge,
                     .failures = &PanelFailures,
                     .render_flags = RenderFlagsOverlay},
          .x_var = {.var_id = 0},
          .x_callback = PanelOne,
          .x_min = 0.0,
          .x_max = 0.0,
          .y_var = {.var_id = var},
          .y_callback = y,
          .y_min = 0.0,
          .y_max = BarTravel};
}

// constinit: the module has no code that runs at load, so every record is
// whole in its file.
constinit MovingImageElement BarBar = Bar(&BarHeader, 60, BarVar, BarY);
constinit StaticImageElement BarTape = Tape(&BarHeader, BarTapeNext);
ElementHeader *BarTapeNext[] = {&BarBar.header, nullptr};
ElementHeader *BarTop[] = {&BarTape.header, nullptr};
MouseRect BarMouse[] = {{.kind = MouseRectKind1, .extra = MouseRectExtraNone},
                        {.kind = MouseRectEnd, .extra = MouseRectExtraNone}};

ScalePoint NeedleScale[] = {{.x = 60, .y = 20, .value = 0.0}, {.x = 70, .y = 260, .value = 100.0}};
NeedleElement NeedleNeedle = {.header = {.kind = ElementKindNeedle,
                                         .bitmap_id = NeedleBitmap,
                                         .pos_x = 40,
                                         .pos_y = 140,
                                         .origin_x = 26,
                                         .origin_y = 26,
                                         .gauge = &NeedleHeader,
                                         .failures = &PanelFailures,
                                         .render_flags = RenderFlagsOverlay},
                              .var = {.var_id = NeedleVar},
                              .callback = NeedleDrive,
                              .tip_x = 154,
                              .tip_y = 26,
                              .scale = NeedleScale,
                              .scale_count = sizeof NeedleScale / sizeof NeedleScale[0],
                              .step_limit = 6};
constinit StaticImageElement NeedleTape = Tape(&NeedleHeader, NeedleTapeNext);
ElementHeader *NeedleTapeNext[] = {&NeedleNeedle.header, nullptr};
ElementHeader *NeedleTop[] = {&NeedleTape.header, nullptr};
MouseRect NeedleMouse[] = {{.kind = MouseRectKind3, .extra = MouseRectExtraNone},
                           {.kind = MouseRectEnd, .extra = MouseRectExtraNone}};

constinit MovingImageElement TwinBar = Bar(&TwinHeader, 30, OtherBarVar, TwinY);
constinit StaticImageElement TwinTape = Tape(&TwinHeader, TwinTapeNext);
ElementHeader *TwinTapeNext[] = {&TwinBar.header, nullptr};
ElementHeader *TwinTop[] = {&TwinTape.header, nullptr};
MouseRect TwinMouse[] = {{.kind = MouseRectKind1, .extra = MouseRectExtraNone},
                         {.kind = MouseRectKind3, .extra = MouseRectExtraNone},
                         {.kind = MouseRectEnd, .extra = MouseRectExtraNone}};

FRAME_GAUGE_ROUTINES(BarGauge, BarHeader, BarTape, BarLevelSlot, BarMouse);
FRAME_GAUGE_ROUTINES(NeedleGauge, NeedleHeader, NeedleTape, NeedleLevelSlot, NeedleMouse);
FRAME_GAUGE_ROUTINES(TwinGauge, TwinHeader, TwinTape, TwinLevelSlot, TwinMouse);

GaugeHeader BarHeader = {.version = GaugeHeaderVersion,
                         .name = "Panel Bar",
                         .element_list = BarTop,
                         FRAME_GAUGE_ROUTINE_FIELDS(BarGauge),
                         .design_width = TapeWidth};
GaugeHeader NeedleHeader = {.version = GaugeHeaderVersion,
                            .name = "Panel Needle",
                            .element_list = NeedleTop,
                            FRAME_GAUGE_ROUTINE_FIELDS(NeedleGauge),
                            .design_width = TapeWidth};
GaugeHeader TwinHeader = {.version = GaugeHeaderVersion,
                          .name = "panel bar",
                          .element_list = TwinTop,
                          FRAME_GAUGE_ROUTINE_FIELDS(TwinGauge),
                          .design_width = TapeWidth};

FRAME_MODULE_GAUGES(&BarHeader, &NeedleHeader, &TwinHeader);
}
