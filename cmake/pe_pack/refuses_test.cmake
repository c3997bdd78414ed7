# gauge_pe_pack on files it must not touch: each exits 1 and leaves the file
# byte for byte as it was.
file(MAKE_DIRECTORY ${WORK})
set(cases "not a module at all"
          "MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xff\xff\x00\x00")
set(n 0)
foreach(content IN LISTS cases)
  math(EXPR n "${n} + 1")
  set(file ${WORK}/case${n}.gau)
  file(WRITE ${file} "${content}")
  file(SHA256 ${file} before)
  execute_process(COMMAND ${TOOL} ${file} RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  file(SHA256 ${file} after)
  if(NOT status EQUAL 1 OR NOT before STREQUAL after)
    message(FATAL_ERROR "case ${n}: exit ${status}, file ${before} -> ${after}")
  endif()
endforeach()
