# One ctest test per GoogleTest suite of a test binary, instead of one per
# test: every test of a suite runs in one process, so a sanitized test binary
# starts (registering its globals, scanning for leaks at exit) once a suite
# instead of once a test, which was most of the suite's CPU time. Suites still
# spread over the processors.
#
#   orvel_test_suites(<target> [ONE_ENTRY_PER_TEST <suite>...])
#
# After each build of <target> its suites are listed and written out as
# tests named <target>.<Suite>, run in the target's build folder. A suite
# named after ONE_ENTRY_PER_TEST is written out test by test instead, as
# <target>.<Suite>.<Test>: one whose tests each start the program many times
# (end-to-end tables) would otherwise be one long entry that the runner
# cannot spread, and finish last. A value-parameterised suite is split when
# its own name or its instantiation's prefix is named, so the tables of one
# file instantiated under one prefix ("WriteOutcome/...") need one name.

if(CMAKE_SCRIPT_MODE_FILE)
  # Appends to `content` the test <name> that runs the tests <filter> selects.
  macro(_orvel_suite_test name filter)
    string(APPEND content
           "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_DIR}]==] "
           # A test whose every case skipped itself shows as skipped. ctest
           # lets a matching skip pattern override a failing status, so the
           # pattern takes only GoogleTest's summary of a run in which nothing
           # passed, nothing failed (no "[  FAILED  ]" list follows the
           # skipped one) and no sanitizer report ("==pid==") came after it.
           "SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.[^[=]*\\[  SKIPPED \\] [0-9]+ tests?, listed below:[^[=]*(\\[  SKIPPED \\] [^[=]*)*$]==] "
           "RESOURCE_GROUPS [==[${RESOURCES}]==])\n")
  endmacro()

  # Run after the build: TEST_EXECUTABLE, TEST_TARGET, TEST_DIR, TESTS_FILE, RESOURCES,
  # PER_TEST (the suites of ONE_ENTRY_PER_TEST, joined by ",").
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${TEST_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  string(REPLACE "," ";" per_test "${PER_TEST}")
  set(content "")
  set(suite "")
  set(split OFF)
  foreach(line IN LISTS lines)
    # A suite line starts in the first column and ends its name with a dot; a
    # typed or parameterised suite may add a comment after it. Its tests
    # follow, indented, a parameterised one with a comment of its own.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(REPLACE "/" ";" names "${suite}")
      set(split OFF)
      foreach(name IN LISTS names)
        # list(FIND): a script runs without the policies that give if() IN_LIST.
        list(FIND per_test "${name}" at)
        if(at GREATER -1)
          set(split ON)
        endif()
      endforeach()
      if(NOT split)
        _orvel_suite_test("${TEST_TARGET}.${suite}" "${suite}.*")
      endif()
    elseif(split AND line MATCHES "^  ([^ #]+)")
      _orvel_suite_test("${TEST_TARGET}.${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(content STREQUAL "")
    message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test")
  endif()
  file(WRITE "${TESTS_FILE}" "${content}")
  return()
endif()

set(ORVEL_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(orvel_test_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "ONE_ENTRY_PER_TEST")
  list(JOIN arg_ONE_ENTRY_PER_TEST "," per_test)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
                             -D TEST_TARGET=${target} -D TEST_DIR=${CMAKE_CURRENT_BINARY_DIR}
                             -D TESTS_FILE=${tests_file} -D RESOURCES=${ORVEL_TEST_RESOURCE_GROUPS}
                             -D PER_TEST=${per_test}
                             -P ${ORVEL_TEST_SUITES_SCRIPT}
                     BYPRODUCTS ${tests_file}
                     VERBATIM)
  file(WRITE ${include_file}
       "if(EXISTS [==[${tests_file}]==])\n"
       "  include([==[${tests_file}]==])\n"
       "else()\n"
       "  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
