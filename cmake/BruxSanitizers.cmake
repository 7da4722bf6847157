# Sanitizer and fuzzing flags for the whole build. BRUX_SANITIZE takes -fsanitize's list; BRUX_FUZZ
# adds libFuzzer's coverage to every object so the fuzz targets see inside the project's libraries.

set(BRUX_SANITIZE_FLAGS "")
if(BRUX_FUZZ)
  list(APPEND BRUX_SANITIZE_FLAGS -fsanitize=fuzzer-no-link,address,undefined)
elseif(BRUX_SANITIZE)
  list(APPEND BRUX_SANITIZE_FLAGS -fsanitize=${BRUX_SANITIZE})
endif()

if(BRUX_SANITIZE_FLAGS)
  if(BRUX_SANITIZE MATCHES "undefined" OR BRUX_FUZZ)
    # A report stops the program, so a test or a fuzz run fails on it.
    list(APPEND BRUX_SANITIZE_FLAGS -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${BRUX_SANITIZE_FLAGS} -fno-omit-frame-pointer -g1)
  add_link_options(${BRUX_SANITIZE_FLAGS})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12's flow analysis of the instrumented code flags sound standard-library code (<regex>)
    # as maybe uninitialised; it stays a warning here, and the plain build keeps it an error.
    add_compile_options(-Wno-error=maybe-uninitialized)
  endif()
endif()

# The thread build runs the subsystems with threads of their own (scripts/test.sh --thread); the
# other programs are built but not registered, so ctest does not start them to list their tests.
if(BRUX_SANITIZE MATCHES "thread")
  set(BRUX_TEST_LABELS kernel audio netplay gpu)
endif()

# The vptr check needs type information of every class it meets; the system's glslang is built
# without it, so the one folder that derives from glslang's classes goes without the check.
function(brux_without_vptr_check target)
  if(BRUX_FUZZ OR BRUX_SANITIZE MATCHES "undefined")
    target_compile_options(${target} PRIVATE -fno-sanitize=vptr)
  endif()
endfunction()
