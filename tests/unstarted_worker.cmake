# gaugehost in a folder whose path runs past MAX_PATH, started from outside
# Wine: Wine starts no program from such a path, so gaugehost cannot start
# its worker. That is gaugehost's own failure (exit 1, saying so), not the
# module's (exit 3).
set(dir ${WORK})
foreach(level a b c d e)
  string(REPEAT ${level} 60 name)
  set(dir ${dir}/${name})
endforeach()
file(MAKE_DIRECTORY ${dir})
file(COPY ${PROGRAM} DESTINATION ${dir})
get_filename_component(program_name ${PROGRAM} NAME)
execute_process(COMMAND ${WINE_RUN} Z:${dir}/${program_name} render Z:${MODULE} -o Z:${WORK}/unstarted.png
                RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out TIMEOUT 120)
string(STRIP "${out}" out)
if(NOT status EQUAL 1 OR NOT out MATCHES "^gaugehost: cannot start a worker process for [^\n]*$")
  message(FATAL_ERROR "exit ${status}: ${out}")
endif()
