# The committed sample flight is what its script writes: runs the script
# into OUT and compares the two files.
execute_process(COMMAND /usr/bin/python3 ${SCRIPT} ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${SCRIPT} failed: ${status}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT} ${COMMITTED} RESULT_VARIABLE differs)
if(differs)
  message(FATAL_ERROR "${COMMITTED} is not what ${SCRIPT} writes; run it and commit the result")
endif()
