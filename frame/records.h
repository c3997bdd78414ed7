// Gauge description records: what the host reads from module memory.
//
// Every record is static data of the module, fully set in the module file,
// and lives from load to unload; the module's code never writes one. The
// host reads them at fixed byte offsets (abi.h): 32-bit little-endian
// integers and pointers, 64-bit doubles on 4-byte boundaries, no padding.
// Each field's one-line contract starts with who writes it:
//   module  the module sets it in the file and it never changes;
//   zero    0 in the file; the module never reads it, the host may use it;
//   host    the host writes it at run time; the module reads it only where
//           the field's line says.
// A null pointer is 0. Pixel coordinates count x to the right and y down
// from the top-left pixel of the bitmap they refer to; "gauge" coordinates
// are those of the gauge's background bitmap.
#pragma once

#include "abi.h"

struct GaugeHeader;
struct ElementHeader;
struct HostVarSlot;

// Supplies an element's drive value. Receives the element's own slot (the
// HostVarSlot just before the callback's field), whose `value` the host has
// made current; removes its one argument on return (stdcall). Returns, for a
// needle, a value on the scale of its ScalePoint values; for a moving image's
// axis, a value on the scale of that axis's min and max. Writes no record;
// may call HostVarRefresh on its gauge's gauge-level slot.
typedef double(FRAME_STDCALL *ValueCallback)(HostVarSlot *slot);

// A gauge routine without argument, and the two (GaugeInstall, GaugeRoutine5)
// that take one 32-bit host value and pass it on unchanged. Each returns its
// last service call's result unchanged (gauge_routines.h).
typedef uint32_t(FRAME_STDCALL *GaugeRoutine)(void);
typedef uint32_t(FRAME_STDCALL *GaugeRoutineWithValue)(uint32_t value);

// GaugeHeader.version: the record format of this generation of the host.
constexpr uint32_t GaugeHeaderVersion = 610;

// ElementHeader.kind: which record the header starts; no other kind occurs.
constexpr uint32_t ElementKindStaticImage = 0; // StaticImageElement, 80 bytes
constexpr uint32_t ElementKindNeedle = 1;      // NeedleElement, 224 bytes
constexpr uint32_t ElementKindMovingImage = 5; // MovingImageElement, 248 bytes

// ElementHeader.render_flags bits; no other bit is used.
constexpr uint32_t RenderFlagAlways = 0x0001;     // set on every element
constexpr uint32_t RenderFlagOverlay = 0x0002;    // drawn over another image: pure black left undrawn
constexpr uint32_t RenderFlagAlwaysHigh = 0x4000; // set on every element
// 0x4001 on a gauge's root element, 0x4003 on every element of a next_list.
constexpr uint32_t RenderFlagsBackground = RenderFlagAlwaysHigh | RenderFlagAlways;
constexpr uint32_t RenderFlagsOverlay = RenderFlagsBackground | RenderFlagOverlay;

// MouseRect.kind and extra; what kinds 1 and 3 and `extra` mean is the host's.
constexpr uint32_t MouseRectEnd = 0; // the end entry: kind 0 alone ends the list
constexpr uint32_t MouseRectKind1 = 1;
constexpr uint32_t MouseRectKind3 = 3;
constexpr uint32_t MouseRectExtraNone = 0xFFFFFFFFu; // extra = -1 in every entry

FRAME_RECORDS_BEGIN

// Array of element pointers ended by a null pointer (4 bytes an entry): a
// gauge's top list, whose entry 0 is the root element and the only one the
// routines hand to the host, or an element's next_list, the elements drawn
// over that element in order.
typedef ElementHeader *ElementList[];

struct GaugeHeader {
  uint32_t version;                      // module: GaugeHeaderVersion, 610: the format of these records
  const char *name;                      // module: the gauge's name, NUL-ended Windows-1252 text
  ElementHeader **element_list;          // module: top ElementList; only entry 0, the root, is handed to the host
  GaugeRoutine routine_1;                // module: GaugeRoutine1, never null: root to ElementService24
  GaugeRoutineWithValue install_routine; // module: GaugeInstall, never null: brings the gauge into service
  GaugeRoutine routine_3;                // module: GaugeRoutine3, never null: root to ElementService26
  GaugeRoutine routine_4;                // module: GaugeRoutine4, never null: root to ElementService27
  GaugeRoutineWithValue routine_5;       // module: GaugeRoutine5, never null: root and host value to ElementService28
  GaugeRoutine routine_6;                // module: GaugeRoutine6, never null: root to ElementService29
  GaugeRoutine teardown_routine;         // module: GaugeTeardown, never null: takes the gauge out of service
  uint32_t spare;                        // zero
  uint32_t design_width;                 // module: the background bitmap's width in pixels, not its height
  uint32_t host_area[10];                // zero: 40 bytes of the host's
};

struct ElementHeader {
  uint32_t kind;                // module: ElementKind*, which element record these 60 bytes start
  uint32_t bitmap_id;           // module: integer id of the BITMAP resource in this module holding the image
  int32_t pos_x;                // module: gauge x, in pixels, where the element's origin is placed
  int32_t pos_y;                // module: gauge y, in pixels, where the element's origin is placed
  uint32_t spare_a[2];          // zero
  int32_t origin_x;             // module: x in the element's own bitmap placed at pos_x; a needle's pivot
  int32_t origin_y;             // module: y in the element's own bitmap placed at pos_y; a needle's pivot
  GaugeHeader *gauge;           // module: the GaugeHeader from whose lists the element is reached; never null
  uint32_t spare_b;             // zero
  ElementHeader **next_list;    // module: ElementList drawn over this element; null: nothing is drawn over it
  struct FailureList *failures; // module: FailureList; null and an all-zero list both mean no failure bindings
  uint32_t render_flags;        // module: RenderFlagsBackground on a root, RenderFlagsOverlay in a next_list
  uint32_t spare_c[2];          // zero
};

struct HostVarSlot {
  uint32_t var_id;     // module: number of the host variable; 0 where the element needs none
  uint32_t spare_a[2]; // zero
  double value;        // host: the variable's current value, in the variable's unit; 0.0 at load
  uint32_t spare_b[2]; // zero
};

struct StaticImageElement {
  ElementHeader header;  // module: kind ElementKindStaticImage, a fixed image drawn whole
  uint32_t host_image;   // host: a host record's address, stored in ElementInstall; 0 at load; + 4 to MouseListSetUp
  uint32_t host_area[4]; // zero: 16 bytes of the host's
};

struct MovingImageElement {
  ElementHeader header;     // module: kind ElementKindMovingImage, an image shifted along x and y by two drive values
  HostVarSlot x_var;        // module (var_id), host (value): the x axis's variable; var_id 0 for none
  ValueCallback x_callback; // module: the x drive value's ValueCallback, called with &x_var
  double x_min;             // module: low end of the x drive value's range, on the callback's scale
  double x_max;             // module: high end of the x drive value's range, on the same scale
  uint32_t x_spare;         // zero
  HostVarSlot y_var;        // module (var_id), host (value): the y axis's variable; var_id 0 for none
  ValueCallback y_callback; // module: the y drive value's ValueCallback, called with &y_var
  double y_min;             // module: low end of the y drive value's range, on the callback's scale
  double y_max;             // module: high end of the y drive value's range, on the same scale
  uint32_t y_spare;         // zero
  uint32_t host_area[21];   // zero: 84 bytes of the host's
};

struct ScalePoint {
  int32_t x;         // module: gauge x of the point, in pixels
  int32_t y;         // module: gauge y of the point, in pixels
  double value;      // module: the drive value at which the needle points at (x, y)
  uint32_t spare[2]; // zero
};

struct NeedleElement {
  ElementHeader header;    // module: kind ElementKindNeedle; origin_x, origin_y: the pivot, placed at pos_x, pos_y
  HostVarSlot var;         // module (var_id), host (value): the needle's variable
  ValueCallback callback;  // module: the drive value's ValueCallback, called with &var; on the scale's values
  uint32_t spare[3];       // zero
  int32_t tip_x;           // module: x of the needle's tip in its bitmap (the bitmap's width on the pivot's row)
  int32_t tip_y;           // module: y of the needle's tip in its bitmap
  const ScalePoint *scale; // module: the needle's table of scale_count ScalePoints, ascending in value
  uint32_t scale_count;    // module: entries in scale, exactly; the table has no end mark
  int32_t step_limit;      // module: the needle's step limit; its unit and use are the host's
  uint32_t host_area[25];  // zero: 100 bytes of the host's
};

struct MouseRect {
  uint32_t kind;     // module: MouseRectKind1 or MouseRectKind3; MouseRectEnd (0) alone ends the list
  uint32_t area[4];  // module: 0 in every entry; what the four words mean is the host's
  uint32_t extra;    // module: MouseRectExtraNone (-1) in every entry, the end entry too
  uint32_t spare[5]; // zero
};

// An element's failure bindings; all zero is the empty list.
struct FailureList {
  uint32_t words[4]; // zero: all 0, the empty list; a non-empty list's form is the host's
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
