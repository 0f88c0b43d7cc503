# The project's build settings, each written once:
#
# - orderly_library_flags(target): how the library's own sources compile, for
#   the library itself, for the tests' static copy of it (a shared build hides
#   the private functions the unit tests reach) and for the fuzzers' copy;
# - ORDERLY_SANITIZE: the sanitizers of the whole build (tests, command and
#   examples included), e.g. "address,undefined" or "thread";
# - ORDERLY_COVERAGE: gcc's line and branch counters over the whole build;
# - the emulator that runs a 32-bit build's programs where the kernel cannot.
#
# The 32-bit flag itself is the m32 preset's CMAKE_C_FLAGS/CMAKE_CXX_FLAGS, so
# that CMake's own compiler checks see it too.

function(orderly_library_flags target)
  target_compile_features(${target} PRIVATE cxx_std_20)
  target_compile_options(${target} PRIVATE ${ORDERLY_WARNINGS} -fno-exceptions -fno-rtti)
  target_compile_definitions(${target} PRIVATE ORDERLY_BUILDING)
endfunction()

set(ORDERLY_SANITIZE "" CACHE STRING
  "Sanitizers for the whole build, as -fsanitize= takes them (address,undefined or thread)")
if(ORDERLY_SANITIZE)
  # A sanitizer report must fail the program that made it, and the reports'
  # stacks need their frames.
  add_compile_options(-fsanitize=${ORDERLY_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${ORDERLY_SANITIZE})
endif()

option(ORDERLY_COVERAGE "Count lines and branches (gcc --coverage) over the whole build" OFF)
if(ORDERLY_COVERAGE)
  # Atomic counters: the threaded tests would otherwise lose counts, and gcov
  # then reports negative ones.
  add_compile_options(--coverage -fprofile-update=atomic)
  add_link_options(--coverage)
endif()

# A 32-bit build on a 64-bit x86 host: its programs run directly where the
# kernel takes i386 programs, and through qemu-i386 where it does not (some
# kernels of this project's machines are built without IA-32 support).  Set
# ORDERLY_EMULATE_32=ON to go through the emulator on any kernel, which is how
# the emulated road is checked on a machine that would not need it.
option(ORDERLY_EMULATE_32 "Run a 32-bit build's programs through qemu-i386 even where the kernel could" OFF)
set(ORDERLY_EMULATOR "")
if(CMAKE_SIZEOF_VOID_P EQUAL 4 AND CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64"
   AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(orderly_need_emulator ${ORDERLY_EMULATE_32})
  if(NOT orderly_need_emulator)
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/orderly_m32_probe.c)
    file(WRITE ${probe} "int main(void) { return sizeof(void *) == 4 ? 0 : 1; }\n")
    try_run(orderly_m32_runs orderly_m32_builds ${PROJECT_BINARY_DIR}/CMakeFiles/orderly_m32_probe
      ${probe} CMAKE_FLAGS "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}")
    if(NOT orderly_m32_builds)
      message(FATAL_ERROR "the 32-bit build cannot link a C program: tools/install-deps --m32 installs g++-multilib")
    endif()
    if(NOT orderly_m32_runs STREQUAL "0")
      set(orderly_need_emulator ON)
    endif()
  endif()
  if(orderly_need_emulator)
    find_program(ORDERLY_QEMU_I386 qemu-i386)
    if(NOT ORDERLY_QEMU_I386)
      message(FATAL_ERROR "this kernel does not run 32-bit programs and qemu-i386 is missing: "
        "tools/install-deps --m32 installs qemu-user")
    endif()
    # Set before any target exists, so that every executable, GoogleTest's
    # discovery and add_test(COMMAND target) go through it.
    set(CMAKE_CROSSCOMPILING_EMULATOR ${ORDERLY_QEMU_I386})
    set(ORDERLY_M32_RUN "through ${ORDERLY_QEMU_I386}" CACHE INTERNAL "How a 32-bit build's programs run")
  else()
    set(ORDERLY_M32_RUN "natively" CACHE INTERNAL "How a 32-bit build's programs run")
  endif()
  message(STATUS "32-bit programs run ${ORDERLY_M32_RUN}")
endif()
# The tests that start a program themselves (scripts, not add_test(COMMAND
# target)) put this in front of it: empty when programs run directly.
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(ORDERLY_EMULATOR ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
