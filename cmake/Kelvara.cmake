# Build helpers shared by every folder.
#
# kelvara_library(name [DEPS lib...]) makes the static library of one src/
# folder from every .cpp in it, so adding a file needs no edit here.
function(kelvara_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} ${sources})
    # Beside its objects, where the layering check looks for it.
    set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A folder that so far holds only headers.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kelvara_tests(area LIBS lib... [ENV var=value...] [EACH_TEST]) makes one
# test program per *_test.cpp of the current folder and registers it with
# CTest under the label "area", as "area.base". With EACH_TEST every TEST of
# the file is a CTest test of its own ("area.base.Suite.Name", found in the
# source), so that the slow cases of one program run side by side and a
# time limit is per case. kelvara_test_properties() sets properties on all
# the CTest tests of one program, in either form.
include(GoogleTest)
function(kelvara_tests area)
  cmake_parse_arguments(ARG "EACH_TEST" "" "LIBS;ENV" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(environment "QT_QPA_PLATFORM=offscreen;LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1;${ARG_ENV}")
  foreach(src ${tests})
    get_filename_component(base ${src} NAME_WE)
    set(target ${area}_${base})
    add_executable(${target} ${src})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} test_support GTest::gtest GTest::gtest_main Threads::Threads)
    target_precompile_headers(${target} REUSE_FROM test_support)
    if(ARG_EACH_TEST)
      gtest_add_tests(TARGET ${target} SOURCES ${src} TEST_PREFIX "${area}.${base}." TEST_LIST names)
    else()
      set(names ${area}.${base})
      add_test(NAME ${names} COMMAND ${target})
    endif()
    set_property(GLOBAL PROPERTY KELVARA_TESTS_OF_${area}.${base} ${names})
    set_tests_properties(${names} PROPERTIES
      LABELS ${area}
      TIMEOUT 300
      ENVIRONMENT "${environment}")
  endforeach()
  kelvara_guard_folder_tests()
endfunction()

# kelvara_guard_folder_tests(): every test of the current folder, those
# registered after this call included, runs inside the tree guard's fixture
# (tests/tree_guard.py: a snapshot of the source tree and the make-run
# folders before the first test, compared after the last). Python run by a
# test writes no byte-code beside its sources.
function(kelvara_guard_folder_tests)
  cmake_language(DEFER CALL kelvara_guard_folder_tests_now)
endfunction()
function(kelvara_guard_folder_tests_now)
  get_property(done DIRECTORY PROPERTY KELVARA_TREE_GUARDED)
  if(done)
    return()
  endif()
  set_property(DIRECTORY PROPERTY KELVARA_TREE_GUARDED TRUE)
  get_property(names DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM names suite.tree_snapshot suite.tree_unchanged)
  if(names)
    set_property(TEST ${names} APPEND PROPERTY FIXTURES_REQUIRED tree_guard)
    set_property(TEST ${names} APPEND PROPERTY ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endif()
endfunction()

# kelvara_test_properties(area.base PROPERTY value...): set_tests_properties
# for every CTest test of that program.
function(kelvara_test_properties program)
  get_property(names GLOBAL PROPERTY KELVARA_TESTS_OF_${program})
  if(NOT names)
    message(FATAL_ERROR "no tests are registered for ${program}")
  endif()
  set_tests_properties(${names} PROPERTIES ${ARGN})
endfunction()
