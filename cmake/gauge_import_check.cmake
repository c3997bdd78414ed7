# Runs before a gauge module links (cmake -P): every function or variable
# an object of the module names must be defined by one of its objects or by
# the kit's memory functions. A gauge module imports nothing, so anything
# else would be an import the host never resolves; the build stops here,
# naming the symbol and the source that uses it.
#
#   -DNM=<the cross toolchain's nm> -DMODULE=<name>
#   -DOBJECTS=<object>|<object>... -DRUNTIME=<the memory functions' library>

cmake_minimum_required(VERSION 3.25)

string(REPLACE "|" ";" objects "${OBJECTS}")
list(FILTER objects EXCLUDE REGEX "\\.(res|def)$")

# The symbols `nm` lists for `files` with `options`, one a list entry.
function(symbols out options)
  execute_process(COMMAND ${NM} ${options} ${ARGN} OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${MODULE}: ${NM} could not read the module's objects: ${error}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${listing}")
  set(names)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F ]+ [A-Za-z] (.+)$")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# What a reader calls the symbol: demangled, without the import prefix and
# the stdcall suffix.
function(readable out name)
  string(REGEX REPLACE "^_imp__" "" name "${name}")
  string(REGEX REPLACE "@[0-9]+$" "" name "${name}")
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

symbols(defined "-g;--defined-only" ${objects} ${RUNTIME})
set(failures)
foreach(object IN LISTS objects)
  symbols(raw "-u;-p" ${object})
  symbols(demangled "-u;-p;-C" ${object})
  string(REGEX REPLACE "^.*\\.dir/" "" source "${object}")
  string(REGEX REPLACE "\\.(obj|o)$" "" source "${source}")
  set(index 0)
  foreach(name IN LISTS raw)
    if(NOT name IN_LIST defined)
      list(GET demangled ${index} shown)
      readable(shown "${shown}")
      list(APPEND failures "${MODULE}: error: ${source} uses `${shown}`, which no source of the module defines")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endforeach()
if(failures)
  foreach(failure IN LISTS failures)
    message(NOTICE "${failure}")
  endforeach()
  message(NOTICE "${MODULE}: a gauge module may not import anything: it links no C runtime and no system library, "
                 "and the host binds only its Linkage and ImportTable records, so a call into another library "
                 "would never be resolved. Write what the gauge needs in its own sources (the kit supplies memcpy, "
                 "memset, memmove and memcmp); the host's services are reached through Services().")
  message(FATAL_ERROR "${MODULE} is not linked")
endif()
