# Compiles SOURCE with COMPILER as C++STANDARD (syntax only).  FORM=safe: it
# must compile without a warning.  FORM=dangling: it is compiled with
# -DORDERLY_DANGLING and must fail, on a deleted function or on the wrapper's
# "would dangle" assertion, not on anything else.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
set(define)
if(FORM STREQUAL "dangling")
  set(define -DORDERLY_DANGLING)
endif()
execute_process(
  COMMAND ${COMPILER} -std=c++${STANDARD} -fsyntax-only -fno-exceptions ${flags} ${define}
          -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(FORM STREQUAL "safe")
  if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
    message(FATAL_ERROR "the safe form did not compile cleanly (exit ${rc}):\n${out}${err}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "the dangling form compiled")
  endif()
  # One error, and the one the wrapper means to give.
  string(REGEX MATCHALL "error:" errors "${err}")
  list(LENGTH errors count)
  if(NOT err MATCHES "deleted|would dangle" OR NOT count EQUAL 1)
    message(FATAL_ERROR "the dangling form failed for another reason (${count} errors):\n${err}")
  endif()
endif()
