// The seven routines a GaugeHeader names, declared for one gauge of a
// module. Each hands that gauge's static records to one or two panel
// services, reading the services table afresh for every call, and passes
// the last service's result on unchanged; none keeps state or writes memory.
//
//   FRAME_GAUGE_ROUTINES(Prefix, Header, Root, LevelSlot, MouseList);
//       defines, in namespace Prefix, the seven routines of the gauge whose
//       records are Header (its GaugeHeader), Root (the StaticImageElement
//       first in its top ElementList), LevelSlot (its gauge-level
//       HostVarSlot) and MouseList (its MouseRect array). Use it once per
//       gauge, where those four records are declared; each gauge of a module
//       takes a Prefix of its own.
//   FRAME_GAUGE_ROUTINE_FIELDS(Prefix)
//       the seven routine fields of that gauge's GaugeHeader initialiser,
//       written between .element_list and .design_width.
//   FRAME_DECLARE_GAUGE_ROUTINES(Prefix);
//       declares the seven, for a GaugeHeader defined in another source than
//       the routines.
//
// The routines, in the order the header names them:
//   Prefix::GaugeRoutine1()    ElementService24(root)
//   Prefix::GaugeInstall(v)    ElementInstall(root, v), HostVarBind(level slot),
//                              MouseListSetUp(mouse list, header, root's host_image + 4),
//                              MouseListRegister(mouse list, header)
//   Prefix::GaugeRoutine3()    ElementService26(root)
//   Prefix::GaugeRoutine4()    ElementService27(root)
//   Prefix::GaugeRoutine5(v)   ElementService28(root, v)
//   Prefix::GaugeRoutine6()    ElementService29(root)
//   Prefix::GaugeTeardown()    MouseListUnregister(mouse list, header), ElementRemove(root)
#pragma once

#include "panel_services.h"
#include "records.h"

// The background image reference MouseListSetUp receives lies this far past
// the host record that ElementInstall stored in the root's host_image.
constexpr uint32_t BackgroundImageOffset = 4;

#define FRAME_DECLARE_GAUGE_ROUTINES(P)                                                                                \
  extern "C++" {                                                                                                       \
  namespace P {                                                                                                        \
  uint32_t FRAME_STDCALL GaugeRoutine1(void);                                                                          \
  uint32_t FRAME_STDCALL GaugeInstall(uint32_t host_value);                                                            \
  uint32_t FRAME_STDCALL GaugeRoutine3(void);                                                                          \
  uint32_t FRAME_STDCALL GaugeRoutine4(void);                                                                          \
  uint32_t FRAME_STDCALL GaugeRoutine5(uint32_t host_value);                                                           \
  uint32_t FRAME_STDCALL GaugeRoutine6(void);                                                                          \
  uint32_t FRAME_STDCALL GaugeTeardown(void);                                                                          \
  }                                                                                                                    \
  }                                                                                                                    \
  static_assert(true, "takes the semicolon after the macro")

// host_image is the host's, written during ElementInstall: GaugeInstall reads
// it only after ElementInstall and HostVarBind have returned.
#define FRAME_GAUGE_ROUTINES(P, HEADER, ROOT, LEVEL_SLOT, MOUSE_LIST)                                                  \
  extern "C++" {                                                                                                       \
  namespace P {                                                                                                        \
  uint32_t FRAME_STDCALL GaugeRoutine1(void) { return Services()->ElementService24(&(ROOT).header); }                  \
  uint32_t FRAME_STDCALL GaugeInstall(uint32_t host_value) {                                                           \
    Services()->ElementInstall(&(ROOT).header, host_value);                                                            \
    Services()->HostVarBind(&(LEVEL_SLOT));                                                                            \
    uint32_t background_image = (ROOT).host_image + BackgroundImageOffset;                                             \
    Services()->MouseListSetUp(MOUSE_LIST, &(HEADER), background_image);                                               \
    return Services()->MouseListRegister(MOUSE_LIST, &(HEADER));                                                       \
  }                                                                                                                    \
  uint32_t FRAME_STDCALL GaugeRoutine3(void) { return Services()->ElementService26(&(ROOT).header); }                  \
  uint32_t FRAME_STDCALL GaugeRoutine4(void) { return Services()->ElementService27(&(ROOT).header); }                  \
  uint32_t FRAME_STDCALL GaugeRoutine5(uint32_t host_value) {                                                          \
    return Services()->ElementService28(&(ROOT).header, host_value);                                                   \
  }                                                                                                                    \
  uint32_t FRAME_STDCALL GaugeRoutine6(void) { return Services()->ElementService29(&(ROOT).header); }                  \
  uint32_t FRAME_STDCALL GaugeTeardown(void) {                                                                         \
    Services()->MouseListUnregister(MOUSE_LIST, &(HEADER));                                                            \
    return Services()->ElementRemove(&(ROOT).header);                                                                  \
  }                                                                                                                    \
  }                                                                                                                    \
  }                                                                                                                    \
  static_assert(true, "takes the semicolon after the macro")

#define FRAME_GAUGE_ROUTINE_FIELDS(P)                                                                                  \
  .routine_1 = P::GaugeRoutine1, .install_routine = P::GaugeInstall, .routine_3 = P::GaugeRoutine3,                    \
  .routine_4 = P::GaugeRoutine4, .routine_5 = P::GaugeRoutine5, .routine_6 = P::GaugeRoutine6,                         \
  .teardown_routine = P::GaugeTeardown
