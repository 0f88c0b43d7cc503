# Compiles SOURCE, a batch of cases in one file, with COMPILER as
# C++STANDARD (syntax only), once with -DORDERLY_DANGLING and once without.
# Each case's line that must not compile ends in a comment
#   // fails: REGEX            (every compiler)
#   // fails on clang: REGEX   (clang++ only; the other compilers must take it)
# and the dangling form must give exactly one error per such line, on that
# line (or, for an assertion inside the header, with that line in the notes),
# and the output must match each line's REGEX.  The form without the define
# must compile without a word.  One compiler run serves every case.
separate_arguments(flags UNIX_COMMAND "${FLAGS}")
get_filename_component(compiler_name ${COMPILER} NAME)
set(is_clang FALSE)
if(compiler_name MATCHES "clang")
  set(is_clang TRUE)
  list(APPEND flags -ferror-limit=0)
endif()
get_filename_component(source_name ${SOURCE} NAME)

execute_process(
  COMMAND ${COMPILER} -std=c++${STANDARD} -fsyntax-only -fno-exceptions ${flags}
          -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT err STREQUAL "")
  message(FATAL_ERROR "the safe forms did not compile cleanly (exit ${rc}):\n${out}${err}")
endif()

execute_process(
  COMMAND ${COMPILER} -std=c++${STANDARD} -fsyntax-only -fno-exceptions ${flags} -DORDERLY_DANGLING
          -I${INCLUDE} ${SOURCE}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the dangling forms compiled:\n${err}")
endif()

file(STRINGS ${SOURCE} lines)
set(number 0)
set(expected 0)
set(problems "")
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "// fails( on clang)?: (.*)$")
    set(only_clang "${CMAKE_MATCH_1}")
    set(pattern "${CMAKE_MATCH_2}")
    if(only_clang AND NOT is_clang)
      if(err MATCHES "${source_name}:${number}:[0-9]+: error")
        string(APPEND problems "line ${number}: an error where only clang++ was to give one\n")
      endif()
      continue()
    endif()
    math(EXPR expected "${expected} + 1")
    if(NOT err MATCHES "${source_name}:${number}:")
      string(APPEND problems "line ${number}: compiled\n")
    elseif(NOT err MATCHES "${pattern}")
      string(APPEND problems "line ${number}: no message matching '${pattern}'\n")
    endif()
  endif()
endforeach()
string(REGEX MATCHALL "error:" errors "${err}")
list(LENGTH errors count)
if(NOT count EQUAL expected)
  string(APPEND problems "${count} errors for ${expected} cases\n")
endif()
if(problems)
  message(FATAL_ERROR "${problems}--- the compiler said:\n${err}")
endif()
