# Builds the shipped modules once more in a fresh tree elsewhere and checks
# that every file comes out byte for byte the same as in dist/.
file(REMOVE_RECURSE ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_TOOLCHAIN_FILE=${SOURCE}/cmake/i686-w64-mingw32.cmake
          -DCMAKE_BUILD_TYPE=Release -DGAUGE_ART_TOOL=${ART_TOOL} -DGAUGE_PACK_TOOL=${PACK_TOOL}
          -DGAUGE_DIST_DIR=${WORK}/dist
  RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "configuring the second build failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${MODULES} RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the second build failed")
endif()
foreach(module IN LISTS MODULES)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DIST}/${module}.gau ${WORK}/dist/${module}.gau
                  RESULT_VARIABLE differ)
  if(differ)
    message(FATAL_ERROR "${module}.gau differs when rebuilt from the same source")
  endif()
  message(STATUS "${module}.gau rebuilt byte for byte")
endforeach()
file(REMOVE_RECURSE ${WORK})
