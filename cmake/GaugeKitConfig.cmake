# find_package(GaugeKit CONFIG REQUIRED): the gauge kit of the prefix this
# file is installed in, wherever that prefix now lies.
#
# Called before project(), it makes the project a cross build with the
# kit's toolchain (unless a toolchain file is already given) and enables the
# resource compiler when project() runs; after project(), the project must
# already be configured with that toolchain
# (-DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/GaugeKit/i686-w64-mingw32.cmake).
# Either way it defines gauge_kit_add_module (GaugeKit.cmake) and
#   GAUGE_KIT_GAUGEHOST  the installed gaugehost, to run under Wine
get_filename_component(_gauge_kit_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(GAUGE_KIT_FRAME_DIR ${_gauge_kit_prefix}/include/gauge_kit)
set(GAUGE_KIT_RUNTIME_SOURCE ${_gauge_kit_prefix}/share/gauge_kit/memory_functions.cpp)
set(GAUGE_PACK_TOOL ${_gauge_kit_prefix}/bin/gauge_pe_pack)
set(GAUGE_PNG_BITMAP_TOOL ${_gauge_kit_prefix}/bin/gauge_png_bitmap)
set(GAUGE_KIT_GAUGEHOST ${_gauge_kit_prefix}/bin/gaugehost)
set(GAUGE_KIT_TOOLCHAIN_FILE ${CMAKE_CURRENT_LIST_DIR}/i686-w64-mingw32.cmake)
unset(_gauge_kit_prefix)

if(NOT PROJECT_NAME)
  if(NOT CMAKE_TOOLCHAIN_FILE)
    set(CMAKE_TOOLCHAIN_FILE ${GAUGE_KIT_TOOLCHAIN_FILE})
  endif()
  set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/GaugeKitLanguages.cmake)
elseif(NOT CMAKE_CROSSCOMPILING)
  message(FATAL_ERROR "GaugeKit builds 32-bit Windows modules: call find_package(GaugeKit) before project(), "
                      "or configure with -DCMAKE_TOOLCHAIN_FILE=${GAUGE_KIT_TOOLCHAIN_FILE}")
else()
  enable_language(RC)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/GaugeKit.cmake)
