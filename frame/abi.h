// Shared conventions of every record exchanged with the host.
//
// The host reads module records at fixed byte offsets: 32-bit integers and
// pointers, 64-bit doubles that may start on any 4-byte boundary, no padding.
// Every record header in frame/ includes this file first and pins its layout
// with the FRAME_FIELD_AT / FRAME_RECORD_SIZE checks below.
//
//   FRAME_STDCALL             the convention of every routine that crosses
//                             between host and module: gauge routines, value
//                             callbacks, services (the callee pops its arguments)
//   FRAME_RECORDS_BEGIN/END   around record definitions: packed to 4 bytes
//   FRAME_FIELD_AT(r, f, n)   fails the build unless field f of r lies at byte n
//   FRAME_RECORD_SIZE(r, n)   fails the build unless record r is n bytes
//   FRAME_LAYOUT_CHECKS       1 where pointers are 32 bits and the checks hold
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#define FRAME_STDCALL __attribute__((stdcall))
#else
#define FRAME_STDCALL // native tools that only describe the layout
#endif

// Records are packed to 4 bytes so that a double needs no 8-byte alignment.
#define FRAME_RECORDS_BEGIN _Pragma("pack(push, 4)")
#define FRAME_RECORDS_END _Pragma("pack(pop)")

#define FRAME_FIELD_AT(record, field, offset)                                                                          \
  static_assert(offsetof(record, field) == (offset), #record "." #field " must lie at byte " #offset)
#define FRAME_RECORD_SIZE(record, size) static_assert(sizeof(record) == (size), #record " must be " #size " bytes")

// Pointers are 32 bits in the host's process. Native tools that include these
// headers only for their constants skip the size checks on 64-bit hosts.
#if UINTPTR_MAX == 0xFFFFFFFFu
#define FRAME_LAYOUT_CHECKS 1
#else
#define FRAME_LAYOUT_CHECKS 0
#endif
