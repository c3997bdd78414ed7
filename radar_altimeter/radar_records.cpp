// Brennox_Height: the radar altimeter gauge "Brennox Radio Altimeter".
//
// An 80 x 280 tape (bitmap 100) with a bar strip (bitmap 110) shifted
// upward inside the 12 x 243 window at (60, 20) by RadarHeightCallback.
// Every field not named here is zero.
#include "radar_height.h"
#include "this_gauge.h"

constexpr uint32_t TapeBitmap = 100;
constexpr uint32_t StripBitmap = 110;
constexpr uint32_t TapeWidth = 80; // design_width: the tape's width, not its height
constexpr int32_t BarWindowX = 60; // top-left corner of the bar window
constexpr int32_t BarWindowY = 20;

extern "C" {

extern ElementHeader *RadarTopList[];
extern ElementHeader *RadarTapeNext[];
extern MovingImageElement RadarBar;

HostVarSlot RadarGroundSlot = {.var_id = GroundElevationVar};

FailureList RadarFailureList = {};

MouseRect RadarMouseList[] = {
    {.kind = MouseRectKind1, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
    {.kind = MouseRectEnd, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
};

GaugeHeader RadarGaugeHeader = {
    .version = GaugeHeaderVersion,
    .name = "Brennox Radio Altimeter",
    .element_list = RadarTopList,
    FRAME_GAUGE_ROUTINE_FIELDS(Radar),
    .spare = 0,
    .design_width = TapeWidth,
};

StaticImageElement RadarTape = {
    .header =
        {
            .kind = ElementKindStaticImage,
            .bitmap_id = TapeBitmap,
            .pos_x = 0,
            .pos_y = 0,
            .origin_x = 0,
            .origin_y = 0,
            .gauge = &RadarGaugeHeader,
            .next_list = RadarTapeNext,
            .failures = nullptr,
            .render_flags = RenderFlagsBackground,
        },
    .host_image = 0, // the host stores its record here during ElementInstall
};

MovingImageElement RadarBar = {
    .header =
        {
            .kind = ElementKindMovingImage,
            .bitmap_id = StripBitmap,
            .pos_x = BarWindowX,
            .pos_y = BarWindowY,
            .origin_x = 0,
            .origin_y = 0,
            .gauge = &RadarGaugeHeader,
            .next_list = nullptr,
            .failures = &RadarFailureList,
            .render_flags = RenderFlagsOverlay,
        },
    .x_var = {.var_id = 0},
    .x_callback = ConstantOneCallback,
    .x_min = 0.0,
    .x_max = 0.0,
    .y_var = {.var_id = AltitudeVar},
    .y_callback = RadarHeightCallback,
    .y_min = 0.0,
    .y_max = CapTravel,
};

ElementHeader *RadarTopList[] = {&RadarTape.header, nullptr};
ElementHeader *RadarTapeNext[] = {&RadarBar.header, nullptr};
}
