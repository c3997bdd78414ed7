# Runs libFuzzer target FUZZER for SECONDS, seeded with every file that the
# globs in SEEDS name (none when SEEDS is empty); WORK holds the corpus it
# grows. An input that crashes,
# hangs or leaks is kept in WORK (its name is printed) and fails the run:
# put it under tests/fuzz_found/ as a fixture, with the fix.
file(REMOVE_RECURSE ${WORK}/corpus ${WORK}/seeds)
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/seeds)
set(seeds)
if(SEEDS)
  file(GLOB_RECURSE seeds LIST_DIRECTORIES false ${SEEDS})
endif()
if(SEEDS AND NOT seeds)
  message(FATAL_ERROR "no seeds in ${SEEDS} (make builds dist/)")
endif()
foreach(seed IN LISTS seeds)
  # Several findings share a file name: name each copy by its path.
  string(MAKE_C_IDENTIFIER "${seed}" name)
  file(COPY_FILE ${seed} ${WORK}/seeds/${name})
endforeach()
execute_process(
    COMMAND ${FUZZER} -max_total_time=${SECONDS} -max_len=${MAX_LEN} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}/corpus ${WORK}/seeds
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} found an input that fails (status ${status}); it is kept in ${WORK}")
endif()
