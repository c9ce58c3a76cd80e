// How qxsim explore judges and groups the runs of its children.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include "tools/qxsim/explore_outcomes.h"

namespace {

using qxsim::ChildRun;
using qxsim::ClassifyRun;
using qxsim::FormatSeeds;
using qxsim::Outcome;
using qxsim::OutcomeGroups;

// Hand-made child results go through ClassifyRun, which reduces each to an outcome: passed or not,
// a verdict, a note taken from stderr and the output lines worth comparing. OutcomeGroups takes
// the same results through Add, merges the seeds whose outcomes match and reports the groups and
// the first failing seed. What counts as a match depends on the key given to its constructor.
// FormatSeeds then shortens a seed list for display. No child process is run; the helpers below
// fill in the results.
const std::string kChipLine = R"({"chip":"C3E4","init_status":"0x00000000","virtual_seconds":6.917,"ok":true})";
// Differs from kChipLine only in virtual_seconds, 6.967 against 6.917, which is enough to split a
// group under the default key.
const std::string kSlowerChipLine = R"({"chip":"C3E4","init_status":"0x00000000","virtual_seconds":6.967,"ok":true})";

// The output of a bring-up child: its chip line, then its run and wall-time lines.
std::string BringupOutput(uint64_t seed, uint64_t decisions, const std::string& chipLine = kChipLine,
                          const char* wall = "1.234") {
    // The seed, decisions and wall time vary between otherwise equal runs, so they sit in lines of
    // their own after the chip line, where the classifier has to strip them.
    return chipLine + "\n{\"schedule\":\"token\",\"seed\":" + std::to_string(seed) +
           ",\"decisions\":" + std::to_string(decisions) + "}\n{\"wall_seconds\":" + wall + "}\n";
}

// Leaves signal and hung at their defaults, so the run reads as an ordinary exit with the given
// status.
ChildRun Exited(uint64_t seed, int status, std::string out, std::string err = "") {
    ChildRun run;
    run.seed = seed;
    run.exitStatus = status;
    run.out = std::move(out);
    run.err = std::move(err);
    return run;
}

// Sets no exit status and no output: the signal and stderr are all the classifier has to go on.
ChildRun Signalled(uint64_t seed, int signal, std::string err) {
    ChildRun run;
    run.seed = seed;
    run.signal = signal;
    run.err = std::move(err);
    return run;
}

ChildRun Hung(uint64_t seed) {
    ChildRun run;
    run.seed = seed;
    run.hung = true;
    return run;
}

// The run is the input; the four fields after it are the outcome expected from it.
struct ClassifyCase {
    const char* name;
    ChildRun run;
    bool passed;
    std::string verdict;
    std::string note;
    std::vector<std::string> lines;
};

TEST(QxsimExploreOutcomes, ClassifiesEachWayAChildEnds) {
    // The schedule line survives without its seed and decisions, and the wall-time line is dropped
    // whole. Otherwise no two seeds could compare equal.
    const std::vector<std::string> bringupLines = {kChipLine, R"({"schedule":"token"})"};
    // Exit status 0 is not enough to pass: an assertion line on stderr fails the run, though its
    // verdict still reads "exit 0". The note is the telling line, not simply the first, so "trace
    // line" is skipped. In the sanitizer report the process number is cut and addresses become
    // 0x?, since both change from run to run and would split equal failures.
    const std::vector<ClassifyCase> cases = {
        {"passed", Exited(4, 0, BringupOutput(4, 977)), true, "ok", "", bringupLines},
        {"verb failure", Exited(4, 1, BringupOutput(4, 977)), false, "exit 1", "", bringupLines},
        {"tool refusal", Exited(4, 2, "", "qxsim: unknown option '--x'\nusage: qxsim COMMAND\n"), false, "exit 2",
         "qxsim: unknown option '--x'", {}},
        {"platform assertion",
         Signalled(4, SIGABRT, "trace line\nplatform assertion failed: wait above passive level (sync.cpp:88)\n"),
         false, "signal 6 (Aborted)", "platform assertion failed: wait above passive level (sync.cpp:88)", {}},
        {"assertion under a handler that returns", Exited(4, 0, BringupOutput(4, 9), "platform assertion failed: x\n"),
         false, "exit 0", "platform assertion failed: x", bringupLines},
        {"sanitizer report",
         Exited(4, 1, "", "==31337==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010 at pc "
                          "0x55d1c0ffee00\n"),
         false, "exit 1", "ERROR: AddressSanitizer: heap-use-after-free on address 0x? at pc 0x?", {}},
        {"hung", Hung(4), false, "hung", "", {}},
    };
    for (const ClassifyCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = ClassifyRun(c.run);
        EXPECT_EQ(c.passed, outcome.passed);
        EXPECT_EQ(c.verdict, outcome.verdict);
        EXPECT_EQ(c.note, outcome.note);
        EXPECT_EQ(c.lines, outcome.lines);
    }
}

// Runs that differ only in seed, decisions and wall time share a group; any other difference
// (a result line, the way the child ended) makes a group of its own. Groups come in the order
// of their lowest seed whatever order the children finish in.
TEST(QxsimExploreOutcomes, GroupsSeedsByOutcomeAndNamesTheFirstFailure) {
    // Seeds are added out of order, and a failing one comes first, so neither the group order nor
    // the first failing seed can come from arrival order.
    OutcomeGroups groups;
    groups.Add(Exited(9, 1, BringupOutput(9, 40)));
    groups.Add(Exited(4, 0, BringupOutput(4, 31, kChipLine, "0.980")));
    groups.Add(Exited(0, 0, BringupOutput(0, 30)));
    groups.Add(Exited(7, 1, BringupOutput(7, 41, kChipLine, "2.000")));
    groups.Add(Exited(2, 0, BringupOutput(2, 35, kSlowerChipLine)));
    groups.Add(Signalled(6, SIGABRT, "platform assertion failed: x (a.cpp:1)\n"));
    groups.Add(Exited(1, 0, BringupOutput(1, 29)));
    groups.Add(Hung(8));

    struct ExpectedGroup {
        std::vector<uint64_t> seeds;
        bool passed;
        std::string verdict;
    };
    // Seeds 0, 1 and 4 merge despite decisions of 30, 29 and 31 and another wall time for 4. Seed
    // 2 passes too but has the slower chip line. Seeds 7 and 9 print the same chip line as the
    // first group and are kept apart by their exit status.
    const std::vector<ExpectedGroup> expected = {
        {{0, 1, 4}, true, "ok"},
        {{2}, true, "ok"},
        {{6}, false, "signal 6 (Aborted)"},
        {{7, 9}, false, "exit 1"},
        {{8}, false, "hung"},
    };
    const std::vector<qxsim::OutcomeGroup> found = groups.Groups();
    // Must stop the test on a mismatch, because the loop indexes expected by found's size.
    ASSERT_EQ(expected.size(), found.size());
    for (size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].seeds, found[i].seeds);
        EXPECT_EQ(expected[i].passed, found[i].outcome.passed);
        EXPECT_EQ(expected[i].verdict, found[i].outcome.verdict);
    }
    EXPECT_EQ(8u, groups.RunCount());
    // Seed 6 is the lowest failing seed, although 9 was the first failure added.
    EXPECT_EQ(std::optional<uint64_t>(6), groups.FirstFailingSeed());
}

TEST(QxsimExploreOutcomes, NoFailingSeedWhenEveryRunPasses) {
    OutcomeGroups groups;
    // The decisions differ as well, 103, 101 and 102, yet one group with sorted seeds must result.
    for (uint64_t seed : {3, 1, 2}) groups.Add(Exited(seed, 0, BringupOutput(seed, 100 + seed)));
    ASSERT_EQ(1u, groups.Groups().size());
    EXPECT_EQ((std::vector<uint64_t>{1, 2, 3}), groups.Groups()[0].seeds);
    EXPECT_EQ(std::nullopt, groups.FirstFailingSeed());
}

// Traffic and connect results carry times and counts that differ from seed to seed: those
// verbs group by each chip's problem, so seeds that pass (or fail alike) share a group.
TEST(QxsimExploreOutcomes, ProblemGroupingIgnoresMeasurementsAndSeparatesReasons) {
    // A null problem leaves the field out, while an empty string writes it empty; seeds 0 and 1
    // use one each, and both must read as ok.
    const auto result = [](uint64_t seed, const char* chip, const char* virtualSeconds, const char* problem) {
        std::string line = std::string("{\"chip\":\"") + chip + "\",\"sent\":1000,\"virtual_seconds\":" +
                           virtualSeconds + ",\"wall_seconds\":0.5";
        if (problem) line += std::string(",\"problem\":\"") + problem + "\"";
        return line + "}\n{\"schedule\":\"token\",\"seed\":" + std::to_string(seed) + ",\"decisions\":9}\n";
    };
    // This key compares each chip's problem text in place of the whole result line, so virtual
    // times of 1.250 and 1.375 no longer separate seeds 0 and 1.
    OutcomeGroups groups(qxsim::OutcomeKey::Problem);
    groups.Add(Exited(0, 0, result(0, "E1F6", "1.250", nullptr)));
    groups.Add(Exited(1, 0, result(1, "E1F6", "1.375", "")));
    groups.Add(Exited(2, 1, result(2, "E1F6", "2.000", "3 frames lost without --loss")));
    groups.Add(Exited(3, 1, result(3, "E1F6", "2.125", "3 frames lost without --loss")));
    // Has the exit status and virtual time of seed 2, so the reason alone puts it in another
    // group. The quotes are escaped as JSON here and must come out unescaped in the outcome line.
    groups.Add(Exited(4, 1, result(4, "E1F6", "2.000", "no link: the \\\"ap\\\" did not answer")));

    const std::vector<qxsim::OutcomeGroup> found = groups.Groups();
    ASSERT_EQ(3u, found.size());
    EXPECT_EQ((std::vector<uint64_t>{0, 1}), found[0].seeds);
    EXPECT_EQ((std::vector<std::string>{"chip E1F6: ok"}), found[0].outcome.lines);
    EXPECT_EQ((std::vector<uint64_t>{2, 3}), found[1].seeds);
    EXPECT_EQ((std::vector<std::string>{"chip E1F6: 3 frames lost without --loss"}), found[1].outcome.lines);
    EXPECT_EQ((std::vector<uint64_t>{4}), found[2].seeds);
    EXPECT_EQ((std::vector<std::string>{"chip E1F6: no link: the \"ap\" did not answer"}), found[2].outcome.lines);
    EXPECT_EQ(std::optional<uint64_t>(2), groups.FirstFailingSeed());
}

TEST(QxsimExploreOutcomes, SeedListsShowRuns) {
    struct Case {
        std::vector<uint64_t> seeds;
        size_t limit;
        std::string text;
    };
    // Consecutive seeds fold into a range, so seven seeds print as "0..3, 5, 9..10". With a limit
    // of 2 the list stops after "0, 2" and ends in dots. The last row reaches the largest 64-bit
    // value, where adding one to find the next seed would wrap to 0.
    const std::vector<Case> cases = {
        {{}, 12, ""},
        {{5}, 12, "5"},
        {{0, 1, 2, 3, 5, 9, 10}, 12, "0..3, 5, 9..10"},
        {{0, 2, 4, 6, 7}, 2, "0, 2, ..."},
        {{18446744073709551614u, 18446744073709551615u}, 12, "18446744073709551614..18446744073709551615"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, FormatSeeds(c.seeds, c.limit));
}

}  // namespace
