# The program built without the sort flag must exit 1 after writing exactly
# "test/suites/api/test_fixed_size.cpp:<line of the sorted check>: utf-8 sort failed"
# and a line feed to stderr, and nothing to stdout.
# EMULATOR, when given, is put in front of PROGRAM (a 32-bit build on a kernel
# that cannot run it).
file(READ ${SOURCE} text)
string(FIND "${text}" "\"utf-8 sort failed\"" at)
string(SUBSTRING "${text}" 0 ${at} before)
string(REGEX MATCHALL "\n" breaks "${before}")
list(LENGTH breaks expected_line)
math(EXPR expected_line "${expected_line} + 1")
execute_process(COMMAND ${EMULATOR} ${PROGRAM} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected "test/suites/api/test_fixed_size.cpp:${expected_line}: utf-8 sort failed\n")
if(NOT rc EQUAL 1 OR NOT out STREQUAL "" OR NOT err STREQUAL expected)
  message(FATAL_ERROR "exit ${rc}\nstdout: [${out}]\nstderr: [${err}]\nwanted: [${expected}]")
endif()
