// Tessik_Incidence: the angle-of-attack gauge "Tessik AOA Gauge".
//
// A 278 x 278 dial (bitmap 100) with a needle (bitmap 110) turned about the
// dial's centre through AoaScaleTable. Every field not named here is zero.
#include "aoa_needle.h"
#include "this_gauge.h"

constexpr uint32_t DialBitmap = 100;
constexpr uint32_t NeedleBitmap = 110;
constexpr uint32_t DialWidth = 278; // design_width
constexpr int32_t DialCentre = 139; // the needle's pivot lands here
constexpr int32_t HubCentre = 26;   // the needle's pivot in its own bitmap
constexpr int32_t NeedleTipX = 154; // the needle bitmap's width, on the pivot's row
constexpr int32_t NeedleTipY = 26;
constexpr int32_t NeedleStepLimit = 6;

extern "C" {

extern ElementHeader *AoaElements[];
extern ElementHeader *AoaBackgroundNext[];
extern NeedleElement AoaNeedle;

HostVarSlot AoaGateSlot = {.var_id = GateVar, .value = 0.0};

FailureList AoaFailureList = {};

// Where each drive value points the needle: a point on one dial mark.
ScalePoint AoaScaleTable[] = {
    {.x = 10, .y = 110, .value = ParkedValue},    // the 45 mark
    {.x = 54, .y = 37, .value = DriveLowerBound}, // the 40 mark
    {.x = 268, .y = 168, .value = 14965.0},       // the 21 mark
    {.x = 9, .y = 162, .value = DriveUpperBound}, // the 0 mark
};

MouseRect AoaMouseList[] = {
    {.kind = MouseRectKind1, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
    {.kind = MouseRectKind3, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
    {.kind = MouseRectEnd, .area = {0, 0, 0, 0}, .extra = MouseRectExtraNone},
};

GaugeHeader AoaGaugeHeader = {
    .version = GaugeHeaderVersion,
    .name = "Tessik AOA Gauge",
    .element_list = AoaElements,
    FRAME_GAUGE_ROUTINE_FIELDS(Aoa),
    .spare = 0,
    .design_width = DialWidth,
};

StaticImageElement AoaBackground = {
    .header =
        {
            .kind = ElementKindStaticImage,
            .bitmap_id = DialBitmap,
            .pos_x = 0,
            .pos_y = 0,
            .origin_x = 0,
            .origin_y = 0,
            .gauge = &AoaGaugeHeader,
            .next_list = AoaBackgroundNext,
            .failures = &AoaFailureList,
            .render_flags = RenderFlagsBackground,
        },
    .host_image = 0, // the host stores its record here during ElementInstall
};

NeedleElement AoaNeedle = {
    .header =
        {
            .kind = ElementKindNeedle,
            .bitmap_id = NeedleBitmap,
            .pos_x = DialCentre,
            .pos_y = DialCentre,
            .origin_x = HubCentre,
            .origin_y = HubCentre,
            .gauge = &AoaGaugeHeader,
            .next_list = nullptr,
            .failures = &AoaFailureList,
            .render_flags = RenderFlagsOverlay,
        },
    .var = {.var_id = NeedleDriveVar, .value = 0.0},
    .callback = AoaNeedleCallback,
    .tip_x = NeedleTipX,
    .tip_y = NeedleTipY,
    .scale = AoaScaleTable,
    .scale_count = sizeof AoaScaleTable / sizeof AoaScaleTable[0],
    .step_limit = NeedleStepLimit,
};

ElementHeader *AoaElements[] = {&AoaBackground.header, nullptr};
ElementHeader *AoaBackgroundNext[] = {&AoaNeedle.header, nullptr};
}
