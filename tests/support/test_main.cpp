// The test binaries' entry: GoogleTest's own, except that a run whose every selected test
// skipped exits 77, which CTest (SKIP_RETURN_CODE) reports as skipped rather than passed. With
// --qx_suite_results=DIR the run reports each suite in its file (tests/support/suite_results.h)
// and its exit status says only whether it ran to the end: its suites' entries report them.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/suite_results.h"

int main(int argc, char** argv) {
    const std::string suiteResults = qx::test::TakeSuiteResultsFlag(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const bool suitesReportThemselves = !suiteResults.empty();
    if (suitesReportThemselves) qx::test::RouteSuiteResults(suiteResults);
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
    if (suitesReportThemselves) return run.ad_hoc_test_result().Failed() ? 1 : 0;
    constexpr int kAllSkipped = 77;
    if (status == 0 && run.test_to_run_count() > 0 && run.skipped_test_count() == run.test_to_run_count())
        return kAllSkipped;
    return status;
}
