# Builds one include probe and checks the result: with BUILDS=NO the build must fail on that very
# header being out of reach, not on anything else.
execute_process(
    COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${TARGET}
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
string(REGEX REPLACE "^[\"<](.*)[\">]$" "\\1" name "${HEADER}")
if(BUILDS)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "#include ${HEADER} should build in ${TARGET}:\n${output}")
    endif()
    message(STATUS "#include ${HEADER} builds in ${TARGET}")
    return()
endif()
if(status EQUAL 0)
    message(FATAL_ERROR "#include ${HEADER} built in ${TARGET}, against the arrows")
endif()
string(REGEX REPLACE "([][+.*()^$?|\\\\])" "\\\\\\1" pattern "${name}")
if(NOT output MATCHES "${pattern}: No such file or directory|'${pattern}' file not found")
    message(FATAL_ERROR "${TARGET} failed, but not for want of ${HEADER}:\n${output}")
endif()
message(STATUS "#include ${HEADER} is out of reach in ${TARGET}")
