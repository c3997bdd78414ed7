# Runs the property test (random_gauge_test.cpp) over the random gauges the
# build made (seeds 1 to LAST and those KEPT, comma-separated) and, when
# GAUGE_RANDOM_SEEDS=N asks for more, over the other seeds LAST + 1 to N,
# generated and built here first by configuring this folder as a project of
# its own in WORK.
set(dirs "Z:${BUILT}")
if(DEFINED ENV{GAUGE_RANDOM_SEEDS} AND "$ENV{GAUGE_RANDOM_SEEDS}" GREATER LAST)
  math(EXPR first "${LAST} + 1")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
                          -DCMAKE_BUILD_TYPE=Release -DGAUGE_PACK_TOOL=${PACK_TOOL}
                          -DRANDOM_GAUGE_FIRST=${first} -DRANDOM_GAUGE_LAST=$ENV{GAUGE_RANDOM_SEEDS}
                          -DRANDOM_GAUGE_WITH_KEPT=OFF -DRANDOM_GAUGE_SKIPPED=${KEPT}
                  RESULT_VARIABLE configured)
  if(NOT configured EQUAL 0)
    message(FATAL_ERROR "cannot configure the random gauges ${first} to $ENV{GAUGE_RANDOM_SEEDS}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} -j 4 RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "the random gauges ${first} to $ENV{GAUGE_RANDOM_SEEDS} do not build")
  endif()
  # A seed kept since an earlier run built it here is the main build's now.
  string(REPLACE "," ";" kept "${KEPT}")
  foreach(seed IN LISTS kept)
    file(REMOVE ${WORK}/gauges/Random_${seed}.gau)
  endforeach()
  list(APPEND dirs "Z:${WORK}/gauges")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env "RANDOM_GAUGE_DIRS=${dirs}" ${WINE_RUN} ${TEST} RESULT_VARIABLE passed)
if(NOT passed EQUAL 0)
  message(FATAL_ERROR "the property test over random gauges failed (see the seeds above)")
endif()
