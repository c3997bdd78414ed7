// The seven gauge routines, compiled into each module with that module's
// records (frame/gauge_binding.h). Services() is read again for every call,
// so a table the host swaps between calls is honoured.
#include "gauge_routines.h"
#include "gauge_binding.h"
#include "panel_services.h"

using this_gauge::header;
using this_gauge::level_slot;
using this_gauge::mouse_list;
using this_gauge::root;

// The background image reference MouseListSetUp receives lies this far past
// the host record that ElementInstall stored in the root's host_image.
constexpr uint32_t BackgroundImageOffset = 4;

extern "C" {

uint32_t FRAME_STDCALL GaugeRoutine1(void) { return Services()->ElementService24(&root->header); }

uint32_t FRAME_STDCALL GaugeInstall(uint32_t host_value) {
  Services()->ElementInstall(&root->header, host_value);
  Services()->HostVarBind(level_slot);
  // host_image is the host's, written during ElementInstall: read it only now.
  uint32_t background_image = root->host_image + BackgroundImageOffset;
  Services()->MouseListSetUp(mouse_list, header, background_image);
  return Services()->MouseListRegister(mouse_list, header);
}

uint32_t FRAME_STDCALL GaugeRoutine3(void) { return Services()->ElementService26(&root->header); }

uint32_t FRAME_STDCALL GaugeRoutine4(void) { return Services()->ElementService27(&root->header); }

uint32_t FRAME_STDCALL GaugeRoutine5(uint32_t host_value) {
  return Services()->ElementService28(&root->header, host_value);
}

uint32_t FRAME_STDCALL GaugeRoutine6(void) { return Services()->ElementService29(&root->header); }

uint32_t FRAME_STDCALL GaugeTeardown(void) {
  Services()->MouseListUnregister(mouse_list, header);
  return Services()->ElementRemove(&root->header);
}
}
