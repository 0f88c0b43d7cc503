# Runs PROGRAM (with ARGS, a ;-list, when given) and compares its standard
# output with the file EXPECTED byte for byte; the exit status must be EXIT
# (default 0) and standard error empty.
# EMULATOR, when given, is put in front of PROGRAM (a 32-bit build on a kernel
# that cannot run it).
if(NOT DEFINED EXIT)
  set(EXIT 0)
endif()
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGS} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${EXPECTED} expected)
if(NOT rc EQUAL EXIT OR NOT out STREQUAL expected OR NOT err STREQUAL "")
  message(FATAL_ERROR "${PROGRAM}: exit ${rc}\nstdout:\n${out}\nwanted:\n${expected}\nstderr: ${err}")
endif()
