# CTest entries of a test binary: one per GoogleTest suite, named after it ("Timers"), so that
# `ctest -R Timers` runs the suite. Starting the sanitizer build's binary costs far more than
# most suites take, so suites share processes: neighbouring suites (the binary's order) form a
# group of at most GROUP_TESTS tests, run in one process (the entry "TARGET/N", a CTest
# fixture), and each suite's entry reports the suite from the log that run wrote
# (tests/support/suite_results.h, tests/cmake/suite_result.sh). A suite alone in its group runs
# in its own process. After every link the binary lists its suites (list_gtest_suites.cmake)
# into a file CTest includes.
#
#   qx_gtest_suites(target
#                   TIMEOUT seconds             limit of one process
#                   GROUP_TESTS count           most tests of one group
#                   [PER_TEST Suite...])        suites run one process per test
#
# A test of a PER_TEST suite is the entry "Suite.Test". A suite's entry whose every test skipped
# exits 77 (tests/support/test_main.cpp), which CTest reports as skipped.
set(QX_GTEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/list_gtest_suites.cmake)
set(QX_GTEST_SUITE_READER ${CMAKE_CURRENT_LIST_DIR}/suite_result.sh)

function(qx_gtest_suites target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT;GROUP_TESTS" "PER_TEST")
  set(listed ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
            -DTEST_EXECUTABLE=$<TARGET_FILE:${target}>
            -DOUTPUT=${listed}
            -DNAME=${target}
            -DTIMEOUT=${arg_TIMEOUT}
            -DGROUP_TESTS=${arg_GROUP_TESTS}
            -DRESULTS_DIR=${CMAKE_CURRENT_BINARY_DIR}/suite_results/${target}
            -DREADER=${QX_GTEST_SUITE_READER}
            "-DPER_TEST=${arg_PER_TEST}"
            -P ${QX_GTEST_SUITES_SCRIPT}
    VERBATIM)
  file(WRITE ${include_file}
    "if(EXISTS \"${listed}\")\n"
    "  include(\"${listed}\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
