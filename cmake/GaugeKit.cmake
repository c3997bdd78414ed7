# gauge_kit_add_module(NAME <module file name, without .gau>
#                      SOURCES <the gauge's sources>
#                      BITMAPS <id>=<image.png or .bmp> ...
#                      VERSION <major.minor.patch>
#                      DESCRIPTION <text> PRODUCT <text>
#                      [QUANTIZE] [NEAR_BLACK]
#                      [OUTPUT_DIR <where NAME.gau goes; default the current build folder>]
#                      [DEPENDS <targets that make the bitmaps while the build runs>])
#
# Builds one gauge module as the host needs it: a 32-bit PE DLL named
# NAME.gau, exporting only the ImportTable and Linkage data records, with no
# C runtime and no imports, records statically initialised in writable data,
# SSE2 floating point, base relocations, no timestamp, and the same bytes
# from the same sources on every build. Its sources include "gauge_module.h"
# and declare the module's gauges with it.
#
# BITMAPS become BITMAP resources (language 1033) of the given integer ids:
# a .bmp must already be in the resource form and is taken as it is; a .png
# is converted by gauge_png_bitmap, with --quantize for QUANTIZE (more than
# 256 colours reduced) and --near-black for NEAR_BLACK (an opaque pure
# black in an image with transparent pixels moved to (1,1,1)). The version
# record carries VERSION as file and product version (1.2.3 is 1.2.3.0 in
# the fixed part), DESCRIPTION as "FileDescription" and PRODUCT as
# "ProductName".
#
# A module imports nothing: a source that calls a function no source of the
# module defines (sin, printf, malloc, any Windows function) fails the
# build before the link, naming the function and the source. memcpy,
# memset, memmove and memcmp, which the compiler calls for plain struct
# copies and zeroing, come with the kit.
#
# For this project's own test gauges, which break rules on purpose:
#   RESOURCES <.rc>   a resource script of their own, in place of BITMAPS,
#                     VERSION, DESCRIPTION and PRODUCT
#   RESOURCE_DEPENDS <files>  the files that script includes
#   IMPORTS <libs>    links against these import libraries with the
#                     toolchain's own layout, which writes an import directory
#   ENTRY <symbol>    another entry point than the frame's ModuleEntry
#
# The kit's parts, set by GaugeKitConfig.cmake (or by this project's own
# build): GAUGE_KIT_FRAME_DIR (the frame's headers and module_version.rc),
# GAUGE_KIT_RUNTIME_SOURCE (memory_functions.cpp), GAUGE_PACK_TOOL and
# GAUGE_PNG_BITMAP_TOOL (the native packer and bitmap converter).

set(GAUGE_KIT_RULES_DIR ${CMAKE_CURRENT_LIST_DIR})
# In this project's own tree the frame lies beside the rules.
if(NOT GAUGE_KIT_FRAME_DIR)
  get_filename_component(GAUGE_KIT_FRAME_DIR ${CMAKE_CURRENT_LIST_DIR}/../frame ABSOLUTE)
  set(GAUGE_KIT_RUNTIME_SOURCE ${GAUGE_KIT_FRAME_DIR}/memory_functions.cpp)
endif()
# Fixed so that the image base does not follow the output path.
set(GAUGE_IMAGE_BASE 0x10000000)
# Resource language of every resource: US English.
set(GAUGE_RESOURCE_LANGUAGE "0x09, 0x01")

# The most bytes a routine of a module may keep on the stack: one page.
# Modules carry no stack probe (-mno-stack-arg-probe: no C runtime to give
# __chkstk), so a larger frame could reach past the stack's guard page and
# crash on Windows; the compiler refuses it instead.
set(GAUGE_MODULE_MOST_FRAME_BYTES 4096)
set(GAUGE_MODULE_COMPILE_OPTIONS
    -O2 -msse2 -mfpmath=sse -ffp-contract=off -mincoming-stack-boundary=2 -mpreferred-stack-boundary=2 -fno-ident
    -ffreestanding -fno-builtin -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-stack-protector
    -mno-stack-arg-probe -fno-zero-initialized-in-bss -fno-common
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
    -Wall -Wextra -Wpedantic -Werror -Wframe-larger-than=${GAUGE_MODULE_MOST_FRAME_BYTES}
    # Records name only the fields a gauge sets; the rest are zero by design.
    -Wno-missing-field-initializers)

# The memory functions, one library for every module of the project.
function(_gauge_kit_runtime)
  if(TARGET gauge_kit_memory_functions)
    return()
  endif()
  add_library(gauge_kit_memory_functions STATIC ${GAUGE_KIT_RUNTIME_SOURCE})
  target_compile_options(gauge_kit_memory_functions PRIVATE ${GAUGE_MODULE_COMPILE_OPTIONS}
                         -fno-tree-loop-distribute-patterns)
  set_target_properties(gauge_kit_memory_functions PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  set_target_properties(gauge_kit_memory_functions PROPERTIES
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gauge_kit)
endfunction()

# Text as a resource script's string: quotes doubled, backslashes escaped.
function(_gauge_kit_rc_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\"\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

# The module's resource script from BITMAPS and the version arguments; the
# .png images converted by custom commands. Sets <out_rc> and <out_depends>.
function(_gauge_kit_resources name out_rc out_depends)
  cmake_parse_arguments(R "QUANTIZE;NEAR_BLACK;MADE_AT_BUILD" "VERSION;DESCRIPTION;PRODUCT" "BITMAPS" ${ARGN})
  foreach(required VERSION DESCRIPTION PRODUCT BITMAPS)
    if(NOT DEFINED R_${required} OR R_${required} STREQUAL "")
      message(FATAL_ERROR "gauge_kit_add_module(${name}): ${required} is missing")
    endif()
  endforeach()
  if(NOT R_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "gauge_kit_add_module(${name}): VERSION ${R_VERSION} is not of the form 1.2.3")
  endif()
  set(fixed "${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, 0")
  set(converter_options)
  if(R_QUANTIZE)
    list(APPEND converter_options --quantize)
  endif()
  if(R_NEAR_BLACK)
    list(APPEND converter_options --near-black)
  endif()

  set(bitmap_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_bitmaps)
  set(lines "// ${name}'s bitmaps and version record, written by gauge_kit_add_module.\nLANGUAGE ${GAUGE_RESOURCE_LANGUAGE}\n\n")
  set(ids)
  set(depends)
  foreach(entry IN LISTS R_BITMAPS)
    if(NOT entry MATCHES "^([0-9]+)=(.+)$")
      message(FATAL_ERROR "gauge_kit_add_module(${name}): BITMAPS entry \"${entry}\" is not <id>=<file>, as in 100=art/face.png")
    endif()
    set(id ${CMAKE_MATCH_1})
    get_filename_component(image "${CMAKE_MATCH_2}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    math(EXPR id "${id}")
    if(id IN_LIST ids)
      message(FATAL_ERROR "gauge_kit_add_module(${name}): bitmap id ${id} is given twice in BITMAPS; each bitmap needs an id of its own")
    endif()
    list(APPEND ids ${id})
    if(image MATCHES "\"")
      message(FATAL_ERROR "gauge_kit_add_module(${name}): ${image}: a bitmap's path may not hold a double quote")
    endif()
    get_source_file_property(generated "${image}" GENERATED)
    if(NOT EXISTS "${image}" AND NOT generated AND NOT R_MADE_AT_BUILD)
      message(FATAL_ERROR "gauge_kit_add_module(${name}): bitmap ${id}: ${image} does not exist "
                          "(a relative path in BITMAPS starts at ${CMAKE_CURRENT_SOURCE_DIR})")
    endif()
    string(TOLOWER "${image}" lower)
    if(lower MATCHES "\\.bmp$")
      set(bitmap "${image}")
    elseif(lower MATCHES "\\.png$")
      set(bitmap ${bitmap_dir}/${id}.bmp)
      add_custom_command(OUTPUT ${bitmap}
          COMMAND ${CMAKE_COMMAND} -E make_directory ${bitmap_dir}
          COMMAND ${GAUGE_PNG_BITMAP_TOOL} ${converter_options} ${image} ${bitmap}
          DEPENDS ${image} ${GAUGE_PNG_BITMAP_TOOL}
          COMMENT "Converting ${image} into bitmap ${id} of ${name}"
          VERBATIM)
    else()
      message(FATAL_ERROR "gauge_kit_add_module(${name}): ${image}: a bitmap is a .png (converted) or a .bmp already in the resource form")
    endif()
    list(APPEND depends ${bitmap})
    string(REPLACE "\\" "\\\\" quoted "${bitmap}")
    string(APPEND lines "${id} BITMAP \"${quoted}\"\n")
  endforeach()

  _gauge_kit_rc_string(description "${R_DESCRIPTION}")
  _gauge_kit_rc_string(product "${R_PRODUCT}")
  string(APPEND lines "\n#define GAUGE_FILE_DESCRIPTION ${description}\n#define GAUGE_PRODUCT_NAME ${product}\n"
                      "#define GAUGE_VERSION_STRING \"${R_VERSION}\"\n#define GAUGE_VERSION_FIXED ${fixed}\n"
                      "#include \"module_version.rc\"\n")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${name}.rc)
  file(CONFIGURE OUTPUT ${rc} CONTENT "${lines}")
  # The script is UTF-8, as CMake's strings are: the resource compiler
  # reads it so, and stores the version strings' letters as they are.
  set_source_files_properties(${rc} PROPERTIES COMPILE_OPTIONS --codepage=65001)
  list(APPEND depends ${GAUGE_KIT_FRAME_DIR}/module_version.rc)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_depends} ${depends} PARENT_SCOPE)
endfunction()

function(gauge_kit_add_module)
  cmake_parse_arguments(GM "QUANTIZE;NEAR_BLACK" "NAME;OUTPUT_DIR;ENTRY;RESOURCES;VERSION;DESCRIPTION;PRODUCT"
                        "SOURCES;BITMAPS;DEPENDS;IMPORTS;RESOURCE_DEPENDS" ${ARGN})
  if(GM_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gauge_kit_add_module(${GM_NAME}): unknown arguments ${GM_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT GM_NAME OR NOT GM_SOURCES)
    message(FATAL_ERROR "gauge_kit_add_module needs NAME and SOURCES")
  endif()
  if(NOT CMAKE_CROSSCOMPILING OR NOT CMAKE_RC_COMPILER_LOADED)
    message(FATAL_ERROR "gauge_kit_add_module(${GM_NAME}): the project is not built with the kit's cross toolchain "
                        "(call find_package(GaugeKit) before project())")
  endif()
  if(NOT GM_OUTPUT_DIR)
    set(GM_OUTPUT_DIR ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  if(NOT GM_ENTRY)
    set(GM_ENTRY _ModuleEntry@12)
  endif()
  if(GM_RESOURCES)
    set(rc ${GM_RESOURCES})
    set(rc_depends ${GM_RESOURCE_DEPENDS} ${GAUGE_KIT_FRAME_DIR}/module_version.rc)
  else()
    set(flags)
    if(GM_QUANTIZE)
      list(APPEND flags QUANTIZE)
    endif()
    if(GM_NEAR_BLACK)
      list(APPEND flags NEAR_BLACK)
    endif()
    if(GM_DEPENDS)
      list(APPEND flags MADE_AT_BUILD) # the targets make the bitmaps
    endif()
    _gauge_kit_resources(${GM_NAME} rc rc_depends ${flags} BITMAPS ${GM_BITMAPS} VERSION "${GM_VERSION}"
                         DESCRIPTION "${GM_DESCRIPTION}" PRODUCT "${GM_PRODUCT}")
  endif()
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${GM_NAME}.def)
  file(CONFIGURE OUTPUT ${def} CONTENT "LIBRARY \"${GM_NAME}.gau\"\nEXPORTS\n    ImportTable @1 DATA\n    Linkage @2 DATA\n")

  add_library(${GM_NAME} SHARED ${GM_SOURCES} ${rc} ${def})
  target_include_directories(${GM_NAME} PRIVATE ${GAUGE_KIT_FRAME_DIR})
  target_compile_definitions(${GM_NAME} PRIVATE FRAME_MODULE=1)
  target_compile_options(${GM_NAME} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${GAUGE_MODULE_COMPILE_OPTIONS}>)
  set_target_properties(${GM_NAME} PROPERTIES CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${rc_depends}")
  _gauge_kit_link(${GM_NAME} ${GM_ENTRY} ${GM_OUTPUT_DIR} "${GM_IMPORTS}")
  if(GM_DEPENDS)
    add_dependencies(${GM_NAME} ${GM_DEPENDS})
  endif()
endfunction()

# How a module links: no C runtime, the module layout, the import check
# before the link and the packer after it.
function(_gauge_kit_link name entry output_dir imports)
  set(layout -Wl,-T,${GAUGE_KIT_RULES_DIR}/gauge_module.ld)
  if(imports)
    set(layout)
  endif()
  target_link_options(${name} PRIVATE
      -nostdlib -nostartfiles -s
      ${layout}
      -Wl,--entry=${entry}
      -Wl,--image-base=${GAUGE_IMAGE_BASE}
      -Wl,--no-insert-timestamp
      -Wl,--dynamicbase
      -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc
      -Wl,--exclude-all-symbols)
  # Nothing from the toolchain's default libraries may reach a module.
  set_target_properties(${name} PROPERTIES
      PREFIX "" SUFFIX ".gau" IMPORT_PREFIX "" IMPORT_SUFFIX ".a"
      LINKER_LANGUAGE CXX
      LINK_DEPENDS ${GAUGE_KIT_RULES_DIR}/gauge_module.ld
      CXX_STANDARD_LIBRARIES "" C_STANDARD_LIBRARIES ""
      RUNTIME_OUTPUT_DIRECTORY ${output_dir}
      LIBRARY_OUTPUT_DIRECTORY ${output_dir}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(imports)
    target_link_libraries(${name} PRIVATE ${imports})
    return()
  endif()
  _gauge_kit_runtime()
  target_link_libraries(${name} PRIVATE gauge_kit_memory_functions)
  add_custom_command(TARGET ${name} PRE_LINK
      COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DMODULE=${name}
              "-DOBJECTS=$<JOIN:$<TARGET_OBJECTS:${name}>,|>"
              -DRUNTIME=$<TARGET_FILE:gauge_kit_memory_functions>
              -P ${GAUGE_KIT_RULES_DIR}/gauge_import_check.cmake
      VERBATIM)
  # Export directory and relocations into the resource section: three
  # sections, headers in one file block.
  add_custom_command(TARGET ${name} POST_BUILD COMMAND ${GAUGE_PACK_TOOL} $<TARGET_FILE:${name}> VERBATIM)
endfunction()
