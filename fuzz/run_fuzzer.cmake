# Runs one fuzz target over a fresh copy of its seed corpus for a fixed number of inputs.
foreach(var FUZZER SEEDS WORK_DIR RUNS MAX_LEN)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
    endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/corpus ${WORK_DIR}/artifacts)
file(GLOB seeds ${SEEDS}/*)
file(COPY ${seeds} DESTINATION ${WORK_DIR}/corpus)

execute_process(
    COMMAND ${FUZZER} -runs=${RUNS} -max_len=${MAX_LEN} -seed=1 -print_final_stats=1
            -artifact_prefix=${WORK_DIR}/artifacts/ ${WORK_DIR}/corpus
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "fuzzer failed (${result}); the crashing input is in ${WORK_DIR}/artifacts")
endif()
