#include "tests/support/suite_results.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace qx::test {
namespace {

constexpr char kFlag[] = "--qx_suite_results=";

// "Cases/ConnectByOid" writes Cases-ConnectByOid.log ('-' is in no suite name); the list script
// (tests/cmake/list_gtest_suites.cmake) names the same file.
std::string LogName(const char* suite) {
    std::string name = suite;
    for (char& c : name)
        if (c == '/') c = '-';
    return name + ".log";
}

// The suite's outcome as its process would have exited alone: failed, skipped when every test
// that ran skipped, else passed. The reader takes it from the last line.
const char* Outcome(const ::testing::TestSuite& suite) {
    if (suite.Failed()) return "failed";
    if (suite.test_to_run_count() > 0 && suite.skipped_test_count() == suite.test_to_run_count())
        return "skipped";
    return "passed";
}

void Fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(1);
}

// Placed before GoogleTest's printer, so that the printer's suite header is written after the
// switch to the suite's file and its suite footer before the switch back.
class SuiteLogs : public ::testing::EmptyTestEventListener {
public:
    explicit SuiteLogs(std::string dir) : dir_(std::move(dir)) {}

    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        const std::string path = dir_ + "/" + LogName(suite.name());
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (file < 0) Fail(path);
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        if (saved_ < 0 || ::dup2(file, STDOUT_FILENO) < 0) Fail("standard output");
        ::close(file);
    }

#ifndef GTEST_REMOVE_LEGACY_TEST_CASEAPI_
    // The printer closes a suite in the older event, which follows OnTestSuiteEnd.
    void OnTestCaseEnd(const ::testing::TestSuite& suite) override { Close(suite); }
#else
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override { Close(suite); }
#endif

private:
    void Close(const ::testing::TestSuite& suite) {
        std::printf("qx-suite-outcome: %s\n", Outcome(suite));
        std::fflush(stdout);
        if (::dup2(saved_, STDOUT_FILENO) < 0) Fail("standard output");
        ::close(saved_);
        saved_ = -1;
    }

    std::string dir_;
    int saved_ = -1;
};

}  // namespace

std::string TakeSuiteResultsFlag(int& argc, char** argv) {
    std::string dir;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kFlag, sizeof kFlag - 1) == 0)
            dir = argv[i] + sizeof kFlag - 1;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    argv[argc] = nullptr;
    return dir;
}

void RouteSuiteResults(const std::string& dir) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) {
        std::fprintf(stderr, "%s: %s\n", dir.c_str(), error.message().c_str());
        std::exit(1);
    }
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".log")
            std::filesystem::remove(entry.path());

    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    ::testing::TestEventListener* printer = listeners.Release(listeners.default_result_printer());
    listeners.Append(new SuiteLogs(dir));
    listeners.Append(printer);
}

}  // namespace qx::test
