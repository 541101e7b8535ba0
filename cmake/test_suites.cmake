# One ctest test per GoogleTest suite of a test binary, instead of one per
# test: every test of a suite runs in one process, so a sanitized test binary
# starts (registering its globals, scanning for leaks at exit) once a suite
# instead of once a test, which was most of the suite's CPU time. Suites still
# spread over the processors.
#
#   orvel_test_suites(<target>)
#
# After each build of <target> its suites are listed and written out as
# tests named <target>.<Suite>, run in the target's build folder.

if(CMAKE_SCRIPT_MODE_FILE)
  # Run after the build: TEST_EXECUTABLE, TEST_TARGET, TEST_DIR, TESTS_FILE, RESOURCES.
  execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${TEST_DIR}"
                  TIMEOUT 60
                  OUTPUT_VARIABLE listing
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(content "")
  foreach(line IN LISTS lines)
    # A suite line starts in the first column and ends its name with a dot; a
    # typed or parameterised suite may add a comment after it.
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
      set(suite "${CMAKE_MATCH_1}")
      string(APPEND content
             "add_test([==[${TEST_TARGET}.${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
             "set_tests_properties([==[${TEST_TARGET}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_DIR}]==] "
             # A suite whose every test skipped itself shows as skipped. ctest
             # lets a matching skip pattern override a failing status, so the
             # pattern takes only GoogleTest's summary of a run in which nothing
             # passed, nothing failed (no "[  FAILED  ]" list follows the
             # skipped one) and no sanitizer report ("==pid==") came after it.
             "SKIP_REGULAR_EXPRESSION [==[\\[  PASSED  \\] 0 tests\\.[^[=]*\\[  SKIPPED \\] [0-9]+ tests?, listed below:[^[=]*(\\[  SKIPPED \\] [^[=]*)*$]==] "
             "RESOURCE_GROUPS [==[${RESOURCES}]==])\n")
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
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:${target}>
                             -D TEST_TARGET=${target} -D TEST_DIR=${CMAKE_CURRENT_BINARY_DIR}
                             -D TESTS_FILE=${tests_file} -D RESOURCES=${ORVEL_TEST_RESOURCE_GROUPS}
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
