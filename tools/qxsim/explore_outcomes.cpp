/*
 * Reduces each child's ending and output to an Outcome and merges the runs whose outcomes match.
 * OutcomeGroups::Add classifies a run and joins its verdict, note and result lines into one
 * string, the map key, so seeds share a group exactly when those strings are equal. Groups and
 * FirstFailingSeed read that map and rely on Add having left each group with a non-empty,
 * ascending seed list. The map has no lock, so calls to Add must not overlap.
 */
#include "tools/qxsim/explore_outcomes.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <sstream>

namespace qxsim {
namespace {

// Fields that differ between runs that behave alike.
constexpr const char* kRunFields[] = {"seed", "decisions"};
constexpr const char* kWallTimeField = "\"wall_seconds\"";

// Error lines worth naming an outcome by: platform assertions, sanitizer reports, the tool's
// own complaints.
constexpr const char* kNoteMarks[] = {"platform assertion failed", "runtime error:", "ERROR: ", "qxsim: "};
constexpr const char* kAssertionMark = "platform assertion failed";

// Takes out the first field of that name together with one neighbouring comma, so the rest stays
// well-formed: {"seed":7,"n":1} becomes {"n":1}, {"n":1,"seed":7} becomes {"n":1} and {"seed":7}
// becomes {}. The value must not contain a comma or brace, as the first one found ends it.
void RemoveJsonNumberField(std::string& line, const char* name) {
    const std::string key = std::string("\"") + name + "\":";
    const size_t at = line.find(key);
    if (at == std::string::npos) return;
    const size_t end = line.find_first_of(",}", at);
    if (end == std::string::npos) return;
    if (line[end] == ',') line.erase(at, end + 1 - at);
    else if (at > 0 && line[at - 1] == ',') line.erase(at - 1, end - (at - 1));
    else line.erase(at, end - at);
}

// Without the process id sanitizers put first ("==123==") and with addresses blanked.
std::string NormaliseNote(std::string line) {
    if (line.rfind("==", 0) == 0) {
        const size_t close = line.find("==", 2);
        if (close != std::string::npos) line.erase(0, close + 2);
    }
    std::string out;
    for (size_t i = 0; i < line.size();) {
        if (line.compare(i, 2, "0x") == 0) {
            size_t j = i + 2;
            while (j < line.size() && std::isxdigit(static_cast<unsigned char>(line[j]))) ++j;
            // Only eight or more hex digits count as an address; a short value such as 0x1F stays,
            // since it may tell two outcomes apart.
            if (j - i - 2 >= 8) {
                out += "0x?";
                i = j;
                continue;
            }
        }
        out += line[i++];
    }
    return out;
}

// The earliest marked line wins, whatever the order of the marks; without one the note is empty.
std::string FirstNote(const std::string& err) {
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        for (const char* mark : kNoteMarks) {
            if (line.find(mark) != std::string::npos) return NormaliseNote(line);
        }
    }
    return "";
}

// The value of a JSON string field of a result line, unescaped as far as grouping needs;
// nothing when the line has no such field.
std::optional<std::string> JsonStringField(const std::string& line, const char* name) {
    // The key includes the opening quote, so a field holding a number or null counts as absent.
    const std::string key = std::string("\"") + name + "\":\"";
    size_t at = line.find(key);
    if (at == std::string::npos) return std::nullopt;
    std::string value;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        // Dropping the backslash and keeping the next character stops an escaped quote from ending
        // the value.
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        value += line[at];
    }
    return value;
}

// "chip NAME: PROBLEM" for a result line of a chip; nothing for other lines.
std::optional<std::string> ProblemLine(const std::string& line) {
    const std::optional<std::string> chip = JsonStringField(line, "chip");
    if (!chip) return std::nullopt;
    const std::optional<std::string> problem = JsonStringField(line, "problem");
    return "chip " + *chip + ": " + (problem && !problem->empty() ? *problem : "ok");
}

// The parts contain no newline themselves, so joining them with newlines cannot make two different
// outcomes look equal.
std::string Signature(const Outcome& outcome) {
    std::string signature = outcome.verdict + '\n' + outcome.note;
    for (const std::string& line : outcome.lines) signature += '\n' + line;
    return signature;
}

}  // namespace

Outcome ClassifyRun(const ChildRun& run, OutcomeKey key) {
    Outcome outcome;
    // The order matters: a killed child may also show a signal, so hung is tested first. An
    // assertion in the error output fails a run even at exit status 0; its verdict is then "exit
    // 0", not "ok".
    if (run.hung) outcome.verdict = "hung";
    else if (run.signal != 0) outcome.verdict = "signal " + std::to_string(run.signal) + " (" + strsignal(run.signal) + ")";
    else if (run.exitStatus != 0) outcome.verdict = "exit " + std::to_string(run.exitStatus);
    else if (run.err.find(kAssertionMark) != std::string::npos) outcome.verdict = "exit 0";
    else outcome.verdict = "ok";
    outcome.passed = outcome.verdict == "ok";
    // A passing run can have a note too, and then groups apart from passing runs without one.
    outcome.note = FirstNote(run.err);

    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        if (key == OutcomeKey::Problem) {
            if (std::optional<std::string> problem = ProblemLine(line)) outcome.lines.push_back(*problem);
            continue;
        }
        // A line with the wall time is dropped whole, not just stripped of that field.
        if (line.empty() || line.find(kWallTimeField) != std::string::npos) continue;
        for (const char* field : kRunFields) RemoveJsonNumberField(line, field);
        outcome.lines.push_back(line);
    }
    return outcome;
}

void OutcomeGroups::Add(const ChildRun& run) {
    Outcome outcome = ClassifyRun(run, key_);
    // An unknown signature creates an empty group here; its empty seed list is what marks it as
    // new below.
    OutcomeGroup& group = bySignature_[Signature(outcome)];
    if (group.seeds.empty()) group.outcome = std::move(outcome);
    // Runs may be added in any order: 5 and then 3 still gives 3, 5.
    group.seeds.insert(std::upper_bound(group.seeds.begin(), group.seeds.end(), run.seed), run.seed);
    ++runs_;
}

std::vector<OutcomeGroup> OutcomeGroups::Groups() const {
    std::vector<OutcomeGroup> groups;
    for (const auto& [signature, group] : bySignature_) groups.push_back(group);
    // The map is ordered by signature text, so the groups need sorting by their lowest seed.
    std::sort(groups.begin(), groups.end(),
              [](const OutcomeGroup& a, const OutcomeGroup& b) { return a.seeds.front() < b.seeds.front(); });
    return groups;
}

std::optional<uint64_t> OutcomeGroups::FirstFailingSeed() const {
    std::optional<uint64_t> first;
    for (const auto& [signature, group] : bySignature_) {
        if (!group.outcome.passed && (!first || group.seeds.front() < *first)) first = group.seeds.front();
    }
    return first;
}

std::string FormatSeeds(const std::vector<uint64_t>& seeds, size_t limit) {
    std::string text;
    size_t items = 0;
    for (size_t i = 0; i < seeds.size();) {
        size_t j = i;
        while (j + 1 < seeds.size() && seeds[j + 1] == seeds[j] + 1) ++j;
        // The limit counts ranges, not seeds: with limit 2, the seeds 0, 1, 2, 3, 5, 9 give "0..3,
        // 5, ...".
        if (items == limit) return text + ", ...";
        if (items++ > 0) text += ", ";
        text += std::to_string(seeds[i]);
        if (j > i) text += ".." + std::to_string(seeds[j]);
        i = j + 1;
    }
    return text;
}

}  // namespace qxsim
