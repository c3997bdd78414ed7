# What `make install PREFIX=DIR` puts into DIR from the cross tree: gaugehost
# and the kit (the frame's headers, the module rules, the toolchain file and
# the CMake package). The native tree installs the packer and the bitmap
# converter into DIR/bin beside gaugehost.
set(GAUGE_KIT_VERSION 1.0.0)
set(GAUGE_KIT_PACKAGE_DIR lib/cmake/GaugeKit)

install(TARGETS gaugehost RUNTIME DESTINATION bin)
install(PROGRAMS ${GAUGE_DIST_DIR}/gaugehost DESTINATION bin)

install(FILES frame/abi.h frame/records.h frame/linkage.h frame/panel_services.h frame/gauge_routines.h
              frame/gauge_module.h frame/module_version.rc
        DESTINATION include/gauge_kit)
install(FILES frame/memory_functions.cpp DESTINATION share/gauge_kit)

include(CMakePackageConfigHelpers)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/GaugeKitConfigVersion.cmake
    VERSION ${GAUGE_KIT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES cmake/GaugeKitConfig.cmake ${CMAKE_BINARY_DIR}/GaugeKitConfigVersion.cmake cmake/GaugeKitLanguages.cmake
              cmake/GaugeKit.cmake cmake/gauge_import_check.cmake cmake/gauge_module.ld cmake/i686-w64-mingw32.cmake
        DESTINATION ${GAUGE_KIT_PACKAGE_DIR})
