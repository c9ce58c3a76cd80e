# Script mode (cmake -P): lists the suites of TEST_EXECUTABLE with --gtest_list_tests and
# writes OUTPUT, a CTest file of one entry per suite and one per group run (see
# gtest_suites.cmake). NAME is the binary's target, TIMEOUT the limit of a process, GROUP_TESTS
# the most tests a group takes, RESULTS_DIR where group runs leave their suites' logs, READER
# the script a suite's entry runs, PER_TEST the suites run one process per test.
cmake_minimum_required(VERSION 3.20)

execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status ERROR_VARIABLE errors
                TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${errors}")
endif()

# A CMake list of the lines; the parameter comments may hold ';' and brackets, which a list
# would take as separators or nesting, and which no suite or test name contains.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(suites "")
set(suite "")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( |$)")
    set(suite ${CMAKE_MATCH_1})
    list(APPEND suites ${suite})
    string(MAKE_C_IDENTIFIER "${suite}" key)
    set(tests_${key} "")
  elseif(suite AND line MATCHES "^  ([^ ]+)")
    list(APPEND tests_${key} ${CMAKE_MATCH_1})
  endif()
endforeach()
if(NOT suites)
  message(FATAL_ERROR "${TEST_EXECUTABLE} lists no test suites")
endif()

# CTest names an entry after its suite, so a suite whose tests lie in two folders (two
# binaries) would be two entries of one name: CTest refuses to start instead.
list(JOIN suites " " suite_words)
set(script "foreach(suite IN ITEMS ${suite_words})
  if(DEFINED \"qx_suite_of_\${suite}\")
    message(FATAL_ERROR \"suite \${suite} is in \${qx_suite_of_\${suite}} and ${NAME}: a suite's tests belong in one folder of tests/\")
  endif()
  set(\"qx_suite_of_\${suite}\" ${NAME})
endforeach()
")
# One entry: its name, its command and further properties (CTest file text).
function(entry name command properties)
  set(quoted "")
  foreach(word IN LISTS command)
    string(APPEND quoted " [==[${word}]==]")
  endforeach()
  string(APPEND script "add_test([==[${name}]==]${quoted})\n"
                       "set_tests_properties([==[${name}]==] PROPERTIES ${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

# The suites gathered for the next group, and its number.
set(group "")
set(group_tests 0)
set(group_number 0)
# A group of one suite is an ordinary entry; a larger one is a run of all its suites in one
# process (a CTest fixture) and an entry per suite that reports it from its log.
macro(close_group)
  list(LENGTH group size)
  if(size EQUAL 1)
    entry("${group}" "${TEST_EXECUTABLE};--gtest_filter=${group}.*"
          "TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77")
  elseif(size GREATER 1)
    math(EXPR group_number "${group_number} + 1")
    set(run "${NAME}/${group_number}")
    set(dir "${RESULTS_DIR}/${group_number}")
    list(JOIN group ".*:" filter)
    entry("${run}" "${TEST_EXECUTABLE};--gtest_filter=${filter}.*;--qx_suite_results=${dir}"
          "TIMEOUT ${TIMEOUT} FIXTURES_SETUP [==[${run}]==]")
    foreach(member IN LISTS group)
      string(REPLACE "/" "-" log "${member}")
      entry("${member}" "/bin/sh;${READER};${dir}/${log}.log;${TEST_EXECUTABLE}"
            "TIMEOUT 60 SKIP_RETURN_CODE 77 FIXTURES_REQUIRED [==[${run}]==]")
    endforeach()
  endif()
  set(group "")
  set(group_tests 0)
endmacro()

# Suites join the group in the binary's order (its files' order) until it would hold more
# than GROUP_TESTS tests; a larger suite is a group of its own.
foreach(suite IN LISTS suites)
  string(MAKE_C_IDENTIFIER "${suite}" key)
  if(suite IN_LIST PER_TEST)
    foreach(test IN LISTS tests_${key})
      entry("${suite}.${test}" "${TEST_EXECUTABLE};--gtest_filter=${suite}.${test}"
            "TIMEOUT ${TIMEOUT} SKIP_RETURN_CODE 77")
    endforeach()
    continue()
  endif()
  list(LENGTH tests_${key} count)
  math(EXPR total "${group_tests} + ${count}")
  if(NOT group STREQUAL "" AND total GREATER GROUP_TESTS)
    close_group()
  endif()
  list(APPEND group ${suite})
  math(EXPR group_tests "${group_tests} + ${count}")
endforeach()
close_group()

file(WRITE ${OUTPUT}.new "${script}")
file(RENAME ${OUTPUT}.new ${OUTPUT})
