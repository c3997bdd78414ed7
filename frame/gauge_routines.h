// The seven routines a GaugeHeader names. Each hands the gauge's static
// records to one or two panel services and passes the last service's result
// on unchanged; none keeps state or writes memory.
#pragma once

#include "records.h"

extern "C" {
uint32_t FRAME_STDCALL GaugeRoutine1(void); // ElementService24(root)
uint32_t FRAME_STDCALL
GaugeInstall(uint32_t host_value);          // ElementInstall, HostVarBind, MouseListSetUp, MouseListRegister
uint32_t FRAME_STDCALL GaugeRoutine3(void); // ElementService26(root)
uint32_t FRAME_STDCALL GaugeRoutine4(void); // ElementService27(root)
uint32_t FRAME_STDCALL GaugeRoutine5(uint32_t host_value); // ElementService28(root, host_value)
uint32_t FRAME_STDCALL GaugeRoutine6(void);                // ElementService29(root)
uint32_t FRAME_STDCALL GaugeTeardown(void);                // MouseListUnregister, ElementRemove
}
