// One process runs a group of suites and each suite is still reported on its own: with
// --qx_suite_results=DIR, what the run prints on standard output while a suite runs (GoogleTest's
// lines and the tests' own) goes to DIR/SUITE.log, which ends with the suite's outcome; CTest's
// entry for the suite reads it (tests/cmake/suite_result.sh). Standard error stays with the
// process, so a crash or a leak report fails the group's own entry.
#pragma once

#include <string>

namespace qx::test {

// Takes --qx_suite_results=DIR out of argv and returns DIR, or "" when absent. Called before
// GoogleTest keeps argv, so that a death test's child process never sees it.
std::string TakeSuiteResultsFlag(int& argc, char** argv);

// After GoogleTest's set-up (its printer is then chosen): empties DIR of old logs and routes
// each suite's output to its file.
void RouteSuiteResults(const std::string& dir);

}  // namespace qx::test
