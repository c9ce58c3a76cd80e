// What qxsim explore makes of its children: each seed's run is classified (passed or
// failed, and why), reduced to a signature (its result lines without the seed, the
// scheduling decisions and the wall time, which differ between runs that behave alike), and
// grouped with the seeds of the same signature. Verbs whose result lines carry measurements
// that vary from seed to seed (times, counts) are grouped by each result's "problem" instead.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qxsim {

// How one child ended and what it printed.
struct ChildRun {
    uint64_t seed = 0;
    bool hung = false;    // killed after its time limit
    int exitStatus = 0;   // when it exited
    int signal = 0;       // when a signal ended it
    std::string out;      // standard output: the verb's result lines (--json)
    std::string err;      // standard error
};

struct Outcome {
    bool passed = false;
    std::string verdict;              // "ok", "exit 1", "signal 6", "hung"
    std::string note;                 // the first assertion or error line the child wrote
    std::vector<std::string> lines;   // result lines without seed, decisions and wall time
};

// What a run's result lines are reduced to: the lines themselves, or, per JSON result line
// with a "chip", the chip and its "problem" ("ok" without one).
enum class OutcomeKey { Lines, Problem };

Outcome ClassifyRun(const ChildRun& run, OutcomeKey key = OutcomeKey::Lines);

struct OutcomeGroup {
    Outcome outcome;
    std::vector<uint64_t> seeds;  // ascending
};

class OutcomeGroups {
public:
    explicit OutcomeGroups(OutcomeKey key = OutcomeKey::Lines) : key_(key) {}
    void Add(const ChildRun& run);
    // Groups in the order of their lowest seed.
    std::vector<OutcomeGroup> Groups() const;
    std::optional<uint64_t> FirstFailingSeed() const;
    size_t RunCount() const { return runs_; }

private:
    OutcomeKey key_;
    std::map<std::string, OutcomeGroup> bySignature_;
    size_t runs_ = 0;
};

// "0..3, 5, 9..10": ascending seeds as ranges, cut after `limit` items with ", ...".
std::string FormatSeeds(const std::vector<uint64_t>& seeds, size_t limit = 12);

}  // namespace qxsim
