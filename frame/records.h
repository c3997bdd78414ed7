// Gauge description records: what the host reads from module memory.
//
// Every record is static data of the module, fully set in the module file.
// Field comments say who writes a field: "module" (set in the file, never
// changed), "zero" (0 in the file; the host's to use), "host" (written by the
// host at run time and read by the module where stated).
#pragma once

#include "abi.h"

struct GaugeHeader;
struct ElementHeader;
struct HostVarSlot;

// Supplies an element's drive value. Receives the element's own slot, whose
// `value` the host has made current; removes its one argument on return.
typedef double(FRAME_STDCALL *ValueCallback)(HostVarSlot *slot);

// A gauge routine without argument, and the two that take one host value.
typedef uint32_t(FRAME_STDCALL *GaugeRoutine)(void);
typedef uint32_t(FRAME_STDCALL *GaugeRoutineWithValue)(uint32_t value);

constexpr uint32_t GaugeHeaderVersion = 610;

// ElementHeader.kind
constexpr uint32_t ElementKindStaticImage = 0;
constexpr uint32_t ElementKindNeedle = 1;
constexpr uint32_t ElementKindMovingImage = 5;

// ElementHeader.render_flags bits
constexpr uint32_t RenderFlagAlways = 0x0001;     // set on every element
constexpr uint32_t RenderFlagOverlay = 0x0002;    // drawn over another image: pure black left undrawn
constexpr uint32_t RenderFlagAlwaysHigh = 0x4000; // set on every element
constexpr uint32_t RenderFlagsBackground = RenderFlagAlwaysHigh | RenderFlagAlways;
constexpr uint32_t RenderFlagsOverlay = RenderFlagsBackground | RenderFlagOverlay;

// MouseRect.kind
constexpr uint32_t MouseRectEnd = 0;
constexpr uint32_t MouseRectKind1 = 1;
constexpr uint32_t MouseRectKind3 = 3;
constexpr uint32_t MouseRectExtraNone = 0xFFFFFFFFu; // extra = -1 in every entry

FRAME_RECORDS_BEGIN

// Array of element pointers ended by a null pointer: a gauge's top list, or
// the elements drawn over one element.
typedef ElementHeader *ElementList[];

struct GaugeHeader {
  uint32_t version;                      // module: GaugeHeaderVersion
  const char *name;                      // module: NUL-terminated gauge name
  ElementHeader **element_list;          // module: top ElementList; entry 0 is the root element
  GaugeRoutine routine_1;                // module: GaugeRoutine1
  GaugeRoutineWithValue install_routine; // module: GaugeInstall
  GaugeRoutine routine_3;                // module: GaugeRoutine3
  GaugeRoutine routine_4;                // module: GaugeRoutine4
  GaugeRoutineWithValue routine_5;       // module: GaugeRoutine5
  GaugeRoutine routine_6;                // module: GaugeRoutine6
  GaugeRoutine teardown_routine;         // module: GaugeTeardown
  uint32_t spare;                        // zero
  uint32_t design_width;                 // module: width of the background bitmap, in pixels
  uint32_t host_area[10];                // zero
};

struct ElementHeader {
  uint32_t kind;                // module: ElementKind*
  uint32_t bitmap_id;           // module: BITMAP resource id in this module
  int32_t pos_x;                // module: gauge x where the element's origin lands
  int32_t pos_y;                // module: gauge y where the element's origin lands
  uint32_t spare_a[2];          // zero
  int32_t origin_x;             // module: origin in the element's bitmap (a needle's pivot)
  int32_t origin_y;             // module
  GaugeHeader *gauge;           // module: the gauge the element belongs to
  uint32_t spare_b;             // zero
  ElementHeader **next_list;    // module: ElementList drawn over this element, or null
  struct FailureList *failures; // module: FailureList, or null (both mean none)
  uint32_t render_flags;        // module: RenderFlags*
  uint32_t spare_c[2];          // zero
};

struct HostVarSlot {
  uint32_t var_id;     // module: host variable number, 0 for none
  uint32_t spare_a[2]; // zero
  double value;        // host: the variable's current value; 0.0 in the file
  uint32_t spare_b[2]; // zero
};

struct StaticImageElement {
  ElementHeader header;  // kind ElementKindStaticImage
  uint32_t host_image;   // host: its own record's address, stored during ElementInstall
  uint32_t host_area[4]; // zero
};

struct MovingImageElement {
  ElementHeader header;     // kind ElementKindMovingImage
  HostVarSlot x_var;        // module (var_id), host (value)
  ValueCallback x_callback; // module: receives &x_var
  double x_min;             // module: low end of the x drive value's range
  double x_max;             // module: high end of the x drive value's range
  uint32_t x_spare;         // zero
  HostVarSlot y_var;        // module (var_id), host (value)
  ValueCallback y_callback; // module: receives &y_var
  double y_min;             // module: low end of the y drive value's range
  double y_max;             // module: high end of the y drive value's range
  uint32_t y_spare;         // zero
  uint32_t host_area[21];   // zero
};

struct ScalePoint {
  int32_t x;         // module: gauge x of the point
  int32_t y;         // module: gauge y of the point
  double value;      // module: drive value at which the needle points there
  uint32_t spare[2]; // zero
};

struct NeedleElement {
  ElementHeader header;    // kind ElementKindNeedle; origin = pivot
  HostVarSlot var;         // module (var_id), host (value)
  ValueCallback callback;  // module: receives &var
  uint32_t spare[3];       // zero
  int32_t tip_x;           // module: needle tip in the needle bitmap
  int32_t tip_y;           // module
  const ScalePoint *scale; // module: scale table, ascending in value
  uint32_t scale_count;    // module: entries in the scale table (no end mark)
  int32_t step_limit;      // module: the needle's step limit
  uint32_t host_area[25];  // zero
};

struct MouseRect {
  uint32_t kind;     // module: MouseRectKind*, MouseRectEnd ends the list
  uint32_t area[4];  // module: all 0
  uint32_t extra;    // module: MouseRectExtraNone
  uint32_t spare[5]; // zero
};

// An element's failure bindings; all zero is the empty list.
struct FailureList {
  uint32_t words[4]; // zero
};

FRAME_RECORDS_END

#if FRAME_LAYOUT_CHECKS
FRAME_FIELD_AT(GaugeHeader, name, 4);
FRAME_FIELD_AT(GaugeHeader, element_list, 8);
FRAME_FIELD_AT(GaugeHeader, routine_1, 12);
FRAME_FIELD_AT(GaugeHeader, install_routine, 16);
FRAME_FIELD_AT(GaugeHeader, routine_3, 20);
FRAME_FIELD_AT(GaugeHeader, routine_4, 24);
FRAME_FIELD_AT(GaugeHeader, routine_5, 28);
FRAME_FIELD_AT(GaugeHeader, routine_6, 32);
FRAME_FIELD_AT(GaugeHeader, teardown_routine, 36);
FRAME_FIELD_AT(GaugeHeader, spare, 40);
FRAME_FIELD_AT(GaugeHeader, design_width, 44);
FRAME_FIELD_AT(GaugeHeader, host_area, 48);
FRAME_RECORD_SIZE(GaugeHeader, 88);

FRAME_FIELD_AT(ElementHeader, bitmap_id, 4);
FRAME_FIELD_AT(ElementHeader, pos_x, 8);
FRAME_FIELD_AT(ElementHeader, pos_y, 12);
FRAME_FIELD_AT(ElementHeader, spare_a, 16);
FRAME_FIELD_AT(ElementHeader, origin_x, 24);
FRAME_FIELD_AT(ElementHeader, origin_y, 28);
FRAME_FIELD_AT(ElementHeader, gauge, 32);
FRAME_FIELD_AT(ElementHeader, spare_b, 36);
FRAME_FIELD_AT(ElementHeader, next_list, 40);
FRAME_FIELD_AT(ElementHeader, failures, 44);
FRAME_FIELD_AT(ElementHeader, render_flags, 48);
FRAME_FIELD_AT(ElementHeader, spare_c, 52);
FRAME_RECORD_SIZE(ElementHeader, 60);

FRAME_FIELD_AT(HostVarSlot, spare_a, 4);
FRAME_FIELD_AT(HostVarSlot, value, 12);
FRAME_FIELD_AT(HostVarSlot, spare_b, 20);
FRAME_RECORD_SIZE(HostVarSlot, 28);

FRAME_FIELD_AT(StaticImageElement, host_image, 60);
FRAME_FIELD_AT(StaticImageElement, host_area, 64);
FRAME_RECORD_SIZE(StaticImageElement, 80);

FRAME_FIELD_AT(MovingImageElement, x_var, 60);
FRAME_FIELD_AT(MovingImageElement, x_callback, 88);
FRAME_FIELD_AT(MovingImageElement, x_min, 92);
FRAME_FIELD_AT(MovingImageElement, x_max, 100);
FRAME_FIELD_AT(MovingImageElement, x_spare, 108);
FRAME_FIELD_AT(MovingImageElement, y_var, 112);
FRAME_FIELD_AT(MovingImageElement, y_callback, 140);
FRAME_FIELD_AT(MovingImageElement, y_min, 144);
FRAME_FIELD_AT(MovingImageElement, y_max, 152);
FRAME_FIELD_AT(MovingImageElement, y_spare, 160);
FRAME_FIELD_AT(MovingImageElement, host_area, 164);
FRAME_RECORD_SIZE(MovingImageElement, 248);

FRAME_FIELD_AT(NeedleElement, var, 60);
FRAME_FIELD_AT(NeedleElement, callback, 88);
FRAME_FIELD_AT(NeedleElement, spare, 92);
FRAME_FIELD_AT(NeedleElement, tip_x, 104);
FRAME_FIELD_AT(NeedleElement, tip_y, 108);
FRAME_FIELD_AT(NeedleElement, scale, 112);
FRAME_FIELD_AT(NeedleElement, scale_count, 116);
FRAME_FIELD_AT(NeedleElement, step_limit, 120);
FRAME_FIELD_AT(NeedleElement, host_area, 124);
FRAME_RECORD_SIZE(NeedleElement, 224);

FRAME_FIELD_AT(ScalePoint, value, 8);
FRAME_FIELD_AT(ScalePoint, spare, 16);
FRAME_RECORD_SIZE(ScalePoint, 24);

FRAME_FIELD_AT(MouseRect, area, 4);
FRAME_FIELD_AT(MouseRect, extra, 20);
FRAME_FIELD_AT(MouseRect, spare, 24);
FRAME_RECORD_SIZE(MouseRect, 44);

FRAME_RECORD_SIZE(FailureList, 16);
#endif
