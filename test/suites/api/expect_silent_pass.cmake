# Runs the test program with stray arguments and requires exit 0 and no output.
# EMULATOR, when given, is put in front of PROGRAM (a 32-bit build on a kernel
# that cannot run it).
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ignored --arguments
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
  message(FATAL_ERROR "test_fixed_size: exit ${rc}\nstdout: [${out}]\nstderr: [${err}]")
endif()
