// Trace control, the cost of a disabled site, message content and the sinks.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/trace/trace.h"
#include "tests/support/platform_ndis_support.h"

namespace {

// Separate bits, so a site or the control can carry both: FLAG_A | FLAG_B is 0x3.
constexpr uint32_t FLAG_A = 0x1;
constexpr uint32_t FLAG_B = 0x2;

// Sink, control and captured lines are global to the process, so the fixture sets up capture
// before each test and undoes it afterwards. SetUp leaves flags and level alone; each test that
// emits messages chooses its own.
class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        qx::trace::SetTraceSinkCapture();
        qx::trace::ClearCapturedTrace();
    }
    void TearDown() override {
        // Tracing is turned off before the sink goes back to stderr, so nothing is enabled when
        // output leaves the capture buffer.
        qx::trace::SetTraceControl(0, TRACE_LEVEL_NONE);
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceSinkStderr();
    }
};

// Counts how often a trace argument is really evaluated. It outlives a single test, so the test
// using it resets it first.
int gArgumentEvaluations = 0;
int CountedArgument() { return ++gArgumentEvaluations; }

// A function of its own gives the message a known function name to look for; inside a TEST_F body
// the name would be gtest's TestBody.
void EmitFromANamedFunction() { QX_TRACE(TRACE_LEVEL_ERROR, FLAG_A, "stage %u failed 0x%08x", 7u, 0xC0000001u); }

}  // namespace

TEST_F(TraceTest, DisabledSitesFormatNothingAndEvaluateNoArgument) {
    gArgumentEvaluations = 0;
    // The count is compared with this starting value, so messages from earlier tests do not
    // matter.
    uint64_t before = qx::trace::TraceMessageCount();
    // Three ways to be disabled follow: no flag enabled, only another flag enabled, and the right
    // flag with a level too low for the site.
    qx::trace::SetTraceControl(0, TRACE_LEVEL_VERBOSE);
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_A, "%d", CountedArgument());
    qx::trace::SetTraceControl(FLAG_B, TRACE_LEVEL_VERBOSE);
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_A, "%d", CountedArgument());
    qx::trace::SetTraceControl(FLAG_A, TRACE_LEVEL_WARNING);
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_A, "%d", CountedArgument());
    EXPECT_EQ(0, gArgumentEvaluations);
    EXPECT_EQ(before, qx::trace::TraceMessageCount());
    EXPECT_TRUE(qx::trace::CapturedTraceLines().empty());
}

TEST_F(TraceTest, LevelAndFlagsSelectMessages) {
    struct Case {
        uint32_t enabledFlags, enabledLevel, level, flags;
        bool written;
    };
    // A message is written when its level is no higher than the enabled one and it shares at least
    // one flag. A site with 0x3 against enabled 0x1 shares 0x1 and passes; with TRACE_LEVEL_NONE
    // even a critical message under all flags is dropped.
    const Case cases[] = {
        {FLAG_A, TRACE_LEVEL_WARNING, TRACE_LEVEL_ERROR, FLAG_A, true},
        {FLAG_A, TRACE_LEVEL_WARNING, TRACE_LEVEL_WARNING, FLAG_A, true},
        {FLAG_A, TRACE_LEVEL_WARNING, TRACE_LEVEL_INFORMATION, FLAG_A, false},
        {FLAG_A | FLAG_B, TRACE_LEVEL_VERBOSE, TRACE_LEVEL_VERBOSE, FLAG_B, true},
        {FLAG_A, TRACE_LEVEL_VERBOSE, TRACE_LEVEL_ERROR, FLAG_B, false},
        {FLAG_A, TRACE_LEVEL_VERBOSE, TRACE_LEVEL_ERROR, FLAG_A | FLAG_B, true},
        {qx::trace::ALL_FLAGS, TRACE_LEVEL_NONE, TRACE_LEVEL_CRITICAL, FLAG_A, false},
    };
    for (const Case& k : cases) {
        // Cleared for each row, so the captured size is 0 or 1 for that row alone.
        qx::trace::ClearCapturedTrace();
        qx::trace::SetTraceControl(k.enabledFlags, k.enabledLevel);
        QX_TRACE(k.level, k.flags, "message");
        EXPECT_EQ(k.written ? 1u : 0u, qx::trace::CapturedTraceLines().size())
            << "enabled " << k.enabledFlags << "/" << k.enabledLevel << " site " << k.flags << "/" << k.level;
    }
}

TEST_F(TraceTest, MessageCarriesUnitFunctionLevelAndText) {
    qx::trace::SetTraceControl(qx::trace::ALL_FLAGS, TRACE_LEVEL_VERBOSE);
    EmitFromANamedFunction();
    std::vector<std::string> lines = qx::trace::CapturedTraceLines();
    ASSERT_EQ(1u, lines.size());
    const std::string& line = lines[0];
    // The level appears as a single letter; the spaces around it keep an E inside a word from
    // matching.
    EXPECT_NE(std::string::npos, line.find(" E ")) << line;
    EXPECT_NE(std::string::npos, line.find("platform_trace_test.cpp EmitFromANamedFunction: ")) << line;
    EXPECT_NE(std::string::npos, line.find("stage 7 failed 0xc0000001")) << line;
    EXPECT_EQ(std::string::npos, line.find("/tests/")) << "the unit is the file's base name: " << line;
}

TEST_F(TraceTest, FileSinkAppendsLines) {
    qx_ndis_test::TempSandbox dir;
    std::string path = dir.Root() + "/trace.log";
    ASSERT_TRUE(qx::trace::SetTraceSinkFile(path));
    qx::trace::SetTraceControl(FLAG_A, TRACE_LEVEL_INFORMATION);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_A, "first %s", "line");
    QX_TRACE(TRACE_LEVEL_ERROR, FLAG_A, "second");
    qx::trace::SetTraceSinkCapture();  // closes the file
    std::ifstream in(path);
    std::string a, b, c;
    ASSERT_TRUE(std::getline(in, a));
    ASSERT_TRUE(std::getline(in, b));
    // The third read must fail: two messages make exactly two lines, with no blank or extra one.
    EXPECT_FALSE(std::getline(in, c));
    EXPECT_NE(std::string::npos, a.find("first line"));
    EXPECT_NE(std::string::npos, b.find("second"));
    // The parent directories do not exist, so the file cannot be opened and the call reports it.
    EXPECT_FALSE(qx::trace::SetTraceSinkFile(dir.Root() + "/no/such/dir/trace.log"));
}

TEST_F(TraceTest, ProviderRegistrationPerDriverObject) {
    // The second object is never initialised; it shows that registration belongs to one driver
    // object and is not global.
    DRIVER_OBJECT a{}, b{};
    qx::trace::TraceInit(&a, nullptr);
    EXPECT_TRUE(qx::trace::TraceRegistered(&a));
    EXPECT_FALSE(qx::trace::TraceRegistered(&b));
    qx::trace::TraceCleanup(&a);
    // A repeated cleanup leaves the object unregistered but is still counted, hence one init and
    // two cleanups below.
    qx::trace::TraceCleanup(&a);
    EXPECT_FALSE(qx::trace::TraceRegistered(&a));
    qx::trace::TraceProviderCalls calls = qx::trace::TraceProviderCallCounts(&a);
    EXPECT_EQ(1, calls.inits);
    EXPECT_EQ(2, calls.cleanups);
    // The objects go away; another object at the same address starts with no history.
    qx::trace::ForgetTraceProvider(&a);
    // Forgetting an object that was never registered is allowed.
    qx::trace::ForgetTraceProvider(&b);
    calls = qx::trace::TraceProviderCallCounts(&a);
    EXPECT_EQ(0, calls.inits);
    EXPECT_EQ(0, calls.cleanups);
}
