# Runs the validator with its extended tests on one component class of a VST3 bundle and fails
# unless that class was tested and nothing failed.
# Usage: cmake -DVALIDATOR=<exe> -DBUNDLE=<Sorvane.vst3> -DCID=<32 hex digits> -DNAME=<class name> -P RunValidator.cmake
if(NOT EXISTS "${VALIDATOR}")
    message(FATAL_ERROR "The validator ${VALIDATOR} has not been built.")
endif()

execute_process(
    COMMAND "${VALIDATOR}" -e -cid "${CID}" "${BUNDLE}"
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    RESULT_VARIABLE result)
message("${output}")

if(NOT result EQUAL 0)
    message(FATAL_ERROR "The validator exited with ${result} for ${NAME}.")
endif()
string(REGEX MATCH "Result: ([0-9]+) tests passed, ([0-9]+) tests failed" summary "${output}")
if(NOT summary)
    message(FATAL_ERROR "The validator printed no result line for ${NAME}.")
endif()
if(NOT CMAKE_MATCH_2 EQUAL 0 OR CMAKE_MATCH_1 EQUAL 0)
    message(FATAL_ERROR "The validator ran ${CMAKE_MATCH_1} tests with ${CMAKE_MATCH_2} failures for ${NAME}.")
endif()
string(FIND "${output}" "TestSuite : ${NAME}\n" named)
if(named EQUAL -1)
    message(FATAL_ERROR "The validator did not test the class \"${NAME}\".")
endif()
