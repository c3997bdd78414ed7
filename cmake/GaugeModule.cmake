# add_gauge_module(NAME <file name without .gau>
#                  BINDING_DIR <dir holding this_gauge.h>
#                  SOURCES <gauge sources> RESOURCES <.rc file>
#                  OUTPUT_DIR <where NAME.gau goes>
#                  [RESOURCE_DEPENDS <files the .rc includes>]
#                  [BARE] [IMPORTS <libraries>] [ENTRY <symbol>])
#
# BARE leaves the frame's sources out, for modules that are not gauges
# (the loading benchmark's empty module). IMPORTS and ENTRY are for test
# gauges that break the rules on purpose: IMPORTS links with the
# toolchain's own layout, which writes an import directory, against the
# given import libraries; ENTRY names another entry point.
#
# Builds one gauge module as the host needs it: a 32-bit PE DLL named
# NAME.gau, exporting only the ImportTable and Linkage data records, with no
# C runtime and no imports, records statically initialised in writable data,
# SSE2 floating point, base relocations, and no timestamp.

set(GAUGE_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame)
# Fixed so that the image base does not follow the output path.
set(GAUGE_IMAGE_BASE 0x10000000)

set(GAUGE_MODULE_COMPILE_OPTIONS
    -O2 -msse2 -mfpmath=sse -ffp-contract=off -mincoming-stack-boundary=2 -mpreferred-stack-boundary=2 -fno-ident
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -mno-stack-arg-probe -fno-zero-initialized-in-bss -fno-common
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -Wall -Wextra -Wpedantic -Werror
    # Records name only the fields a gauge sets; the rest are zero by design.
    -Wno-missing-field-initializers)

function(add_gauge_module)
  cmake_parse_arguments(GM "BARE" "NAME;BINDING_DIR;RESOURCES;OUTPUT_DIR;ENTRY" "SOURCES;RESOURCE_DEPENDS;IMPORTS" ${ARGN})
  if(NOT GM_ENTRY)
    set(GM_ENTRY _ModuleEntry@12)
  endif()
  set(layout -Wl,-T,${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gauge_module.ld)
  if(GM_IMPORTS)
    set(layout)
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${GM_NAME}.def)
  configure_file(${GAUGE_FRAME_DIR}/module.def.in ${def} @ONLY)

  set(frame_sources ${GAUGE_FRAME_DIR}/linkage.cpp ${GAUGE_FRAME_DIR}/gauge_routines.cpp)
  if(GM_BARE)
    set(frame_sources)
  endif()
  add_library(${GM_NAME} SHARED ${frame_sources} ${GM_SOURCES} ${GM_RESOURCES} ${def})
  target_include_directories(${GM_NAME} PRIVATE ${GM_BINDING_DIR} ${GAUGE_FRAME_DIR})
  target_compile_definitions(${GM_NAME} PRIVATE FRAME_MODULE=1)
  target_compile_options(${GM_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
  target_link_options(${GM_NAME} PRIVATE
      -nostdlib -nostartfiles -s
      ${layout}
      -Wl,--entry=${GM_ENTRY}
      -Wl,--image-base=${GAUGE_IMAGE_BASE}
      -Wl,--no-insert-timestamp
      -Wl,--dynamicbase
      -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
      -Wl,--exclude-all-symbols)
  # Nothing from the toolchain's default libraries may reach a module.
  set_target_properties(${GM_NAME} PROPERTIES
      PREFIX "" SUFFIX ".gau" IMPORT_PREFIX "" IMPORT_SUFFIX ".a"
      LINKER_LANGUAGE CXX
      LINK_DEPENDS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/gauge_module.ld
      CXX_STANDARD_LIBRARIES "" C_STANDARD_LIBRARIES ""
      RUNTIME_OUTPUT_DIRECTORY ${GM_OUTPUT_DIR}
      LIBRARY_OUTPUT_DIRECTORY ${GM_OUTPUT_DIR}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(GM_IMPORTS)
    target_link_libraries(${GM_NAME} PRIVATE ${GM_IMPORTS})
  else()
    # Export directory and relocations into the resource section: three
    # sections, headers in one file block.
    add_custom_command(TARGET ${GM_NAME} POST_BUILD COMMAND ${GAUGE_PACK_TOOL} $<TARGET_FILE:${GM_NAME}> VERBATIM)
  endif()
  if(GM_RESOURCE_DEPENDS)
    set_source_files_properties(${GM_RESOURCES} PROPERTIES OBJECT_DEPENDS "${GM_RESOURCE_DEPENDS}")
    add_dependencies(${GM_NAME} gauge_bitmaps)
  endif()
endfunction()
