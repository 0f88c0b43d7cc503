# Runs PROGRAM INPUT OUTPUT; it must exit 0 silently and write exactly EXPECTED.
# EMULATOR, when given, is put in front of PROGRAM (a 32-bit build on a kernel
# that cannot run it).
file(REMOVE ${OUTPUT})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${INPUT} ${OUTPUT} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "" OR NOT EXISTS ${OUTPUT})
  message(FATAL_ERROR "${PROGRAM}: exit ${rc}\nstdout: ${out}\nstderr: ${err}")
endif()
file(READ ${OUTPUT} got)
file(READ ${EXPECTED} expected)
if(NOT got STREQUAL expected)
  message(FATAL_ERROR "${PROGRAM} wrote:\n${got}\nwanted:\n${expected}")
endif()
