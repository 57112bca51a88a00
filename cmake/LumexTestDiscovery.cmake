# Read by CTest when it starts (each test program's include file sets the
# variables below, then includes this): lists the program's GoogleTest cases
# and adds its CTest tests.
#
# By default each test SUITE is one CTest test and one process
# (`--gtest_filter=Suite.*`, named `Suite.*`): process, sanitizer and Qt
# start are paid once a suite instead of once a case. Programs made with
# ISOLATED (the e2e flows) keep one test and one process per case. With
# LUMEX_TEST_PER_CASE=1 in the environment, every program has one test per
# case, named `Suite.Case`, so that `ctest -R Suite.Case` runs one case alone.
#
#   LUMEX_TEST_PROGRAM     the test program
#   LUMEX_TEST_DIR         its working folder
#   LUMEX_TEST_INCLUDE     the include file that set these
#   LUMEX_TEST_FILE_STEM   where the lists of tests go (<stem>_case.cmake, <stem>_suite.cmake)
#   LUMEX_TEST_PROPERTIES  CTest properties for every test, pairs, without TIMEOUT
#   LUMEX_TEST_TIMEOUT     a case's time limit in seconds
#   LUMEX_TEST_ISOLATED    TRUE: one process per case always
#   LUMEX_GTEST_ADD_TESTS  CMake's GoogleTestAddTests.cmake (the per-case lists)
#
# A suite's time limit is a case's limit times its cases, at most 30 minutes
# (and never less than a case's): GoogleTest has no time limit of its own.

if(NOT EXISTS "${LUMEX_TEST_PROGRAM}")
  get_filename_component(_lumex_name "${LUMEX_TEST_PROGRAM}" NAME)
  add_test(${_lumex_name}_NOT_BUILT ${_lumex_name}_NOT_BUILT)
  return()
endif()

if(LUMEX_TEST_ISOLATED OR "$ENV{LUMEX_TEST_PER_CASE}")
  set(_lumex_tests_file "${LUMEX_TEST_FILE_STEM}_case.cmake")
  set(_lumex_per_case TRUE)
else()
  set(_lumex_tests_file "${LUMEX_TEST_FILE_STEM}_suite.cmake")
  set(_lumex_per_case FALSE)
endif()

if(NOT EXISTS "${_lumex_tests_file}"
   OR NOT "${_lumex_tests_file}" IS_NEWER_THAN "${LUMEX_TEST_PROGRAM}"
   OR NOT "${_lumex_tests_file}" IS_NEWER_THAN "${LUMEX_TEST_INCLUDE}"
   OR NOT "${_lumex_tests_file}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}")
  if(_lumex_per_case)
    # One test per case, as GoogleTest's own discovery makes them.
    include("${LUMEX_GTEST_ADD_TESTS}")
    get_filename_component(_lumex_name "${LUMEX_TEST_PROGRAM}" NAME)
    gtest_discover_tests_impl(
      TEST_EXECUTABLE "${LUMEX_TEST_PROGRAM}"
      TEST_EXECUTOR ""
      TEST_WORKING_DIR "${LUMEX_TEST_DIR}"
      TEST_EXTRA_ARGS ""
      TEST_PROPERTIES TIMEOUT ${LUMEX_TEST_TIMEOUT} ${LUMEX_TEST_PROPERTIES}
      TEST_PREFIX ""
      TEST_SUFFIX ""
      TEST_FILTER ""
      NO_PRETTY_TYPES FALSE
      NO_PRETTY_VALUES FALSE
      TEST_LIST ${_lumex_name}_TESTS
      CTEST_FILE "${_lumex_tests_file}"
      TEST_DISCOVERY_TIMEOUT 60
      TEST_XML_OUTPUT_DIR "")
  else()
    execute_process(
      COMMAND "${LUMEX_TEST_PROGRAM}" --gtest_list_tests
      WORKING_DIRECTORY "${LUMEX_TEST_DIR}"
      TIMEOUT 60
      OUTPUT_VARIABLE _lumex_output
      ERROR_VARIABLE _lumex_errors
      RESULT_VARIABLE _lumex_result)
    if(NOT _lumex_result EQUAL 0)
      message(FATAL_ERROR "Listing the tests of ${LUMEX_TEST_PROGRAM} failed (${_lumex_result}):\n${_lumex_output}\n${_lumex_errors}")
    endif()
    # "Suite.  # TypeParam = ..." starts a suite; "  Case  # GetParam() = ..." is one of its cases.
    string(REPLACE ";" "," _lumex_output "${_lumex_output}")
    string(REPLACE "\n" ";" _lumex_lines "${_lumex_output}")
    set(_lumex_suites "")
    set(_lumex_suite "")
    foreach(_lumex_line IN LISTS _lumex_lines)
      if(_lumex_line MATCHES "^([^ #]+)\\.( .*)?$")
        set(_lumex_suite "${CMAKE_MATCH_1}")
        list(APPEND _lumex_suites "${_lumex_suite}")
        set(_lumex_cases_${_lumex_suite} 0)
      elseif(_lumex_suite AND _lumex_line MATCHES "^  [^ #]")
        math(EXPR _lumex_cases_${_lumex_suite} "${_lumex_cases_${_lumex_suite}} + 1")
      endif()
    endforeach()
    set(_lumex_script "")
    foreach(_lumex_suite IN LISTS _lumex_suites)
      math(EXPR _lumex_timeout "${LUMEX_TEST_TIMEOUT} * ${_lumex_cases_${_lumex_suite}}")
      if(_lumex_timeout GREATER 1800)
        set(_lumex_timeout 1800)
      endif()
      if(_lumex_timeout LESS LUMEX_TEST_TIMEOUT)
        set(_lumex_timeout ${LUMEX_TEST_TIMEOUT})
      endif()
      # Pairs with an empty value are left out (set_tests_properties wants one).
      set(_lumex_properties "")
      set(_lumex_key "")
      foreach(_lumex_value IN LISTS LUMEX_TEST_PROPERTIES)
        if(NOT _lumex_key)
          set(_lumex_key "${_lumex_value}")
        else()
          if(NOT _lumex_value STREQUAL "")
            string(APPEND _lumex_properties " ${_lumex_key} [==[${_lumex_value}]==]")
          endif()
          set(_lumex_key "")
        endif()
      endforeach()
      string(APPEND _lumex_script
        "add_test([==[${_lumex_suite}.*]==] [==[${LUMEX_TEST_PROGRAM}]==] [==[--gtest_filter=${_lumex_suite}.*]==])\n"
        "set_tests_properties([==[${_lumex_suite}.*]==] PROPERTIES WORKING_DIRECTORY [==[${LUMEX_TEST_DIR}]==]"
        " TIMEOUT ${_lumex_timeout}${_lumex_properties})\n")
    endforeach()
    file(WRITE "${_lumex_tests_file}" "${_lumex_script}")
  endif()
endif()
include("${_lumex_tests_file}")
