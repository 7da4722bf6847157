# Helpers shared by every folder: warnings, automatic sub-folders, tests and benchmarks.

set(BRUX_WARNINGS -Wall -Wextra -Wformat=2 -Wmissing-format-attribute)
if(BRUX_WERROR)
  list(APPEND BRUX_WARNINGS -Werror)
endif()

# Project code gets the warnings; third-party sources built here do not.
function(brux_warnings target)
  target_compile_options(${target} PRIVATE ${BRUX_WARNINGS})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# Adds every direct sub-folder that has a CMakeLists.txt, so new folders need no parent edit.
function(brux_add_subdirectories)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# The sources of the current folder (not its sub-folders), for library folders that glob.
function(brux_folder_sources out)
  file(GLOB found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# A platform stand-in library: host/<name> becomes target host_<name>.
function(brux_host_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    brux_folder_sources(ARG_SOURCES)
  endif()
  add_library(host_${name} STATIC ${ARG_SOURCES})
  brux_warnings(host_${name})
  target_link_libraries(host_${name} PRIVATE ${ARG_LIBS})
endfunction()

# A runtime folder adds its sources (and private libraries) to the one runtime library.
function(brux_runtime_folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    brux_folder_sources(ARG_SOURCES)
  endif()
  target_sources(brux_runtime PRIVATE ${ARG_SOURCES})
  if(ARG_LIBS)
    target_link_libraries(brux_runtime PUBLIC ${ARG_LIBS})
  endif()
endfunction()

# A training body that only some programs contain (runtime/training/<name>): the OBJECT library
# training_<name>, never a source of brux_runtime. Linked as objects, a body that two libraries
# define is a link error, where a static archive would silently pick one.
function(brux_training_body name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    brux_folder_sources(ARG_SOURCES)
  endif()
  add_library(training_${name} OBJECT ${ARG_SOURCES})
  brux_warnings(training_${name})
  target_link_libraries(training_${name} PUBLIC brux_runtime ${ARG_LIBS})
endfunction()

# Links training bodies by name into an edition's OBJECT library. The body's objects travel with
# the edition's (an OBJECT library linked to another passes on its usage requirements only), so
# the program and the edition's tests contain them without naming them.
function(brux_edition_uses edition)
  foreach(body ${ARGN})
    target_link_libraries(${edition} PUBLIC training_${body} $<TARGET_OBJECTS:training_${body}>)
  endforeach()
endfunction()

# Links the objects of the map-counted deterministic random numbers into an edition's OBJECT
# library, as brux_edition_uses does for a training body.
function(brux_edition_uses_detrandom_a edition)
  target_link_libraries(${edition} PUBLIC brux_detrandom_a $<TARGET_OBJECTS:brux_detrandom_a>)
endfunction()

# One runtime program: the common runtime library linked with an edition's part.
function(brux_runtime_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  brux_warnings(${name})
  target_link_libraries(${name} PRIVATE brux_runtime ${ARG_LIBS})
  # The game-code library resolves the runtime's x86_* and sub_* exports against the program.
  set_target_properties(${name} PROPERTIES ENABLE_EXPORTS ON)
endfunction()

# A GoogleTest program registered with CTest; LABEL is the subsystem. SERIAL keeps its tests from
# running beside others (for tests that need the shared X display's keyboard focus).
function(brux_add_test name)
  cmake_parse_arguments(ARG "SERIAL" "LABEL;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  brux_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # gtest_discover_tests flattens list-valued properties, so the environment travels inside the
  # program: each entry (joined by the unit separator) is set at start unless already set.
  set(environment "BRUX_TEST_BIN=${CMAKE_BINARY_DIR}/bin" "BRUX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_ENV})
  string(ASCII 31 separator)
  list(JOIN environment "${separator}" environment)
  target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/support/test_environment.cpp)
  target_compile_definitions(${name} PRIVATE "BRUX_TEST_ENVIRONMENT=\"${environment}\"")
  # A build that runs only some labels registers only their programs: ctest lists the tests of
  # every registered program when it starts, whatever labels it was asked for.
  if(DEFINED BRUX_TEST_LABELS AND NOT ARG_LABEL IN_LIST BRUX_TEST_LABELS)
    return()
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    TEST_PREFIX "${ARG_LABEL}."
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${ARG_SERIAL})
endfunction()

# A Google Benchmark program, also run once as a quick smoke test (label bench).
function(brux_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  brux_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
  add_test(NAME bench.${name} COMMAND ${name} --benchmark_min_time=0.01)
  set_tests_properties(bench.${name} PROPERTIES LABELS bench TIMEOUT 600
    ENVIRONMENT "BRUX_TEST_BIN=${CMAKE_BINARY_DIR}/bin;BRUX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()
