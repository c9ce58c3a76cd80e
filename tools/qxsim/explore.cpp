/*
 * Runs one simulator verb under many seeds, each in its own child process, and reports which seeds
 * ended alike. RunExplore turns the arguments into ExploreOptions, RunSeeds keeps a limited number
 * of children going and gathers their output through pipes, and each finished ChildRun goes into
 * an OutcomeGroups that PrintReport then reads. A child passes through StartChild, Drain as its
 * output arrives, and Reap, which comes last because it collects the exit status. ChildArguments
 * builds both the real command lines and the replay shown for a failing seed, so the two agree.
 */
#include "tools/qxsim/explore.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include "tools/qxsim/ap_option.h"
#include "tools/qxsim/explore_outcomes.h"

namespace qxsim {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Verbs whose success rule is their exit status, and what their --json lines come down to:
// the lines themselves, or each chip's problem where the lines carry measurements that vary
// from seed to seed.
struct ExplorableVerb {
    const char* name;
    OutcomeKey key;
};
// ParseOptions refuses a verb that is not in this table. The names also stand in the usage text
// and in the --verb error message, so a new row needs both of those changed.
constexpr ExplorableVerb kExplorableVerbs[] = {
    {"bringup", OutcomeKey::Lines},   {"scan", OutcomeKey::Lines},     {"connect", OutcomeKey::Problem},
    {"traffic", OutcomeKey::Problem}, {"oid", OutcomeKey::Problem},
};
constexpr uint64_t kMostSeeds = 1000000;
// Output beyond this is still read but dropped (see Drain), so at most 2 MiB of text is kept per
// child, 1 MiB for each stream.
constexpr size_t kMostBytesKept = 1 << 20;  // of a child's output, per stream
constexpr size_t kMostPassingGroupsShown = 8;

// Filled by ParseOptions and only read afterwards. The seed range includes both ends. The verb
// options are the arguments explore does not take itself, in the order given, with --json added
// when it is missing.
struct ExploreOptions {
    std::string verb;
    std::vector<std::string> verbOptions;
    uint64_t firstSeed = 0;
    uint64_t lastSeed = 0;
    unsigned jobs = 1;
    int timeoutSeconds = 60;
    qx::platform::ScheduleMode mode = qx::platform::ScheduleMode::Token;
    std::string airPcap;     // each child writes its own file
    std::string injectPcap;
    std::string loss;        // as given; empty: none
    std::string temperatureProfile;  // as given; empty: none
    std::vector<std::string> mcuIgnore;   // each --mcu-ignore, passed on to every child
};

// Returns a pointer into the static table, or null for an unknown name. Without --verb the name is
// empty, which gives null as well.
const ExplorableVerb* FindExplorableVerb(const std::string& name) {
    for (const ExplorableVerb& verb : kExplorableVerbs)
        if (name == verb.name) return &verb;
    return nullptr;
}

int Usage() {
    PrintExploreUsage(stderr);
    return 2;
}

// Accepts 1 to most, both included, and gives nothing for text ParseSeed refuses. The range check
// comes before the cast, so the value fits an int.
std::optional<int> ParseCount(const std::string& text, int most) {
    std::optional<uint64_t> value = ParseSeed(text);
    if (!value || *value < 1 || *value > static_cast<uint64_t>(most)) return std::nullopt;
    return static_cast<int>(*value);
}

std::optional<ExploreOptions> ParseOptions(const std::vector<std::string>& args, const RunOptions& runOptions) {
    if (runOptions.seed) {
        std::fprintf(stderr, "qxsim: explore takes --seeds A..B, not --seed\n");
        return std::nullopt;
    }
    ExploreOptions options;
    options.mode = runOptions.mode.value_or(qx::platform::ScheduleMode::Token);
    options.airPcap = runOptions.airPcap;
    options.injectPcap = runOptions.injectPcap;
    // The run options arrive already parsed, so they are turned back into text for the children's
    // command lines. A loss of 0 leaves the string empty and adds no --loss.
    if (runOptions.loss > 0) options.loss = std::to_string(runOptions.loss);
    options.temperatureProfile = runOptions.temperatureProfile;
    for (const McuIgnore& ignore : runOptions.mcuIgnore) options.mcuIgnore.push_back(FormatMcuIgnore(ignore));
    // hardware_concurrency may return 0 when the count is unknown, and with 0 jobs RunSeeds would
    // start nothing and loop forever.
    options.jobs = std::max(1u, std::thread::hardware_concurrency());
    bool seedsGiven = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Whatever explore does not know goes to the verb as it stands, so the verb's options may
        // come before, between or after explore's own.
        if (arg != "--verb" && arg != "--seeds" && arg != "--jobs" && arg != "--timeout") {
            options.verbOptions.push_back(arg);
            continue;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "qxsim: %s needs a value\n", arg.c_str());
            return std::nullopt;
        }
        const std::string& value = args[++i];
        if (arg == "--verb") {
            options.verb = value;
        } else if (arg == "--seeds") {
            // For 3..7 the dots are at 1, so the first seed is read from "3" and the last from
            // offset 3, "7". Without dots the whole text is one seed that serves as both ends.
            const size_t dots = value.find("..");
            std::optional<uint64_t> first = ParseSeed(value.substr(0, dots));
            std::optional<uint64_t> last = dots == std::string::npos ? first : ParseSeed(value.substr(dots + 2));
            // The order test comes before the subtraction, which would wrap around for a reversed
            // range. 0..999999 is exactly kMostSeeds seeds and passes, while 0..1000000 is
            // refused.
            if (!first || !last || *last < *first || *last - *first >= kMostSeeds) {
                std::fprintf(stderr, "qxsim: --seeds takes A..B (A <= B, at most %llu seeds) or one seed\n",
                             static_cast<unsigned long long>(kMostSeeds));
                return std::nullopt;
            }
            options.firstSeed = *first;
            options.lastSeed = *last;
            seedsGiven = true;
        } else if (arg == "--jobs") {
            std::optional<int> jobs = ParseCount(value, 1024);
            if (!jobs) {
                std::fprintf(stderr, "qxsim: --jobs takes a number from 1 to 1024\n");
                return std::nullopt;
            }
            options.jobs = static_cast<unsigned>(*jobs);
        } else {
            std::optional<int> seconds = ParseCount(value, 86400);
            if (!seconds) {
                std::fprintf(stderr, "qxsim: --timeout takes real seconds from 1 to 86400\n");
                return std::nullopt;
            }
            options.timeoutSeconds = *seconds;
        }
    }
    // RunExplore dereferences the result of this same lookup without a test, so no unknown verb
    // may get past here.
    if (!FindExplorableVerb(options.verb)) {
        std::fprintf(stderr, "qxsim: --verb takes bringup, scan, connect, traffic or oid\n");
        return std::nullopt;
    }
    if (options.verb == "oid" &&
        std::find(options.verbOptions.begin(), options.verbOptions.end(), "--script") == options.verbOptions.end()) {
        std::fprintf(stderr, "qxsim: explore runs oid from --script FILE (every seed reads it)\n");
        return std::nullopt;
    }
    if (!seedsGiven) {
        std::fprintf(stderr, "qxsim: --seeds is required\n");
        return std::nullopt;
    }
    // The outcomes are made from the verb's --json lines, so the option is added unless it was
    // given.
    if (std::find(options.verbOptions.begin(), options.verbOptions.end(), "--json") == options.verbOptions.end()) {
        options.verbOptions.push_back("--json");
    }
    return options;
}

// The verb and its options, as every child gets them.
std::vector<std::string> VerbArguments(const ExploreOptions& options) {
    std::vector<std::string> args{options.verb};
    args.insert(args.end(), options.verbOptions.begin(), options.verbOptions.end());
    return args;
}

// The air capture of one seed's run: ".seedN" before the file's extension.
std::string SeedCapturePath(const std::string& path, uint64_t seed) {
    const std::string tag = ".seed" + std::to_string(seed);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // Three cases have no extension to split: no dot, a dot only in a directory name (run.d/air),
    // and a name that starts with its only dot (.air). Without a slash, slash + 1 wraps to 0, so
    // the last test works there too. Otherwise out/air.pcap with seed 7 becomes
    // out/air.seed7.pcap.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1)
        return path + tag;
    return path.substr(0, dot) + tag + path.substr(dot);
}

// The arguments of the child that runs `seed` (without the program name).
std::vector<std::string> ChildArguments(const ExploreOptions& options, uint64_t seed) {
    std::vector<std::string> args = VerbArguments(options);
    if (!options.airPcap.empty()) args.insert(args.end(), {"--air-pcap", SeedCapturePath(options.airPcap, seed)});
    if (!options.injectPcap.empty()) args.insert(args.end(), {"--inject-pcap", options.injectPcap});
    if (!options.loss.empty()) args.insert(args.end(), {"--loss", options.loss});
    if (!options.temperatureProfile.empty()) args.insert(args.end(), {"--temperature-profile", options.temperatureProfile});
    for (const std::string& ignore : options.mcuIgnore) args.insert(args.end(), {"--mcu-ignore", ignore});
    // The schedule is written out even when it was left to its default, so a replay does not
    // depend on that default.
    args.insert(args.end(), {"--schedule", ScheduleModeName(options.mode), "--seed", std::to_string(seed)});
    return args;
}

std::string ShellQuoted(const std::string& word) {
    const bool plain = !word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                               "0123456789_./,=:+-") == std::string::npos;
    if (plain) return word;
    // The shell takes everything between single quotes literally except the quote itself, so each
    // one closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
    // An empty word becomes '' and so remains an argument.
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Holds a process and the read ends of its pipes but has no destructor, so every started child
// must go through Reap, or it stays a zombie. A descriptor of -1 marks a closed stream.
struct Child {
    ChildRun run;
    pid_t pid = -1;
    int fds[2] = {-1, -1};  // its standard output and standard error
    SteadyClock::time_point deadline;
};

// Starts qxsim itself (a fresh process: nothing carries over from another seed).
bool StartChild(const ExploreOptions& options, uint64_t seed, Child& child) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps these ends out of children started later. If a sibling held a copy of a
    // write end, this stream would not end until that sibling had exited too.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return false;
    }
    std::vector<std::string> args = ChildArguments(options, seed);
    args.insert(args.begin(), "qxsim");
    // The pointers lead into the strings of args, which must not change from here to execv.
    // Building the array before the fork leaves the child nothing to allocate.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid == 0) {
        // The copies dup2 makes do not carry the close-on-exec flag, so they survive execv while
        // the original pipe ends close.
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execv("/proc/self/exe", argv.data());
        // Reached only when execv fails. _exit leaves alone the stdio buffers copied from the
        // parent, whose pending text could otherwise be written twice.
        _exit(127);
    }
    // The parent must give up its write ends, or its reads would never see the streams end.
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid < 0) {
        close(outPipe[0]);
        close(errPipe[0]);
        return false;
    }
    child.run = ChildRun{};
    child.run.seed = seed;
    child.pid = pid;
    child.fds[0] = outPipe[0];
    child.fds[1] = errPipe[0];
    child.deadline = SteadyClock::now() + std::chrono::seconds(options.timeoutSeconds);
    return true;
}

// Streams that Drain has closed are already -1 and are skipped, so a descriptor number reused
// since then is not closed by mistake.
void CloseStreams(Child& child) {
    for (int& fd : child.fds) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
}

// Reads what is there; an ended stream is closed.
void Drain(Child& child, int which) {
    char buffer[65536];
    // One read per call, made after poll has reported the stream, so a child with much to say
    // cannot hold up the others.
    const ssize_t n = read(child.fds[which], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
        close(child.fds[which]);
        child.fds[which] = -1;
        return;
    }
    std::string& kept = which == 0 ? child.run.out : child.run.err;
    // Only what still fits is kept: with room for 100 bytes, a read of 500 adds 100. Reading goes
    // on past the limit because a child facing a full pipe would block and then count as hung.
    kept.append(buffer, std::min(static_cast<size_t>(n), kMostBytesKept - std::min(kept.size(), kMostBytesKept)));
}

void Reap(Child& child, bool hung) {
    if (hung) kill(child.pid, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    CloseStreams(child);
    // A hung child gets neither a signal nor an exit status, since the SIGKILL came from here and
    // says nothing about the run itself.
    child.run.hung = hung;
    if (!hung && WIFSIGNALED(status)) child.run.signal = WTERMSIG(status);
    if (!hung && WIFEXITED(status)) child.run.exitStatus = WEXITSTATUS(status);
}

// Runs every seed, `jobs` children at a time.
bool RunSeeds(const ExploreOptions& options, OutcomeGroups& groups) {
    std::vector<Child> running;
    // Counting what is left, instead of comparing next with lastSeed, ends the loop correctly even
    // when lastSeed is the largest uint64_t and next wraps to 0.
    uint64_t left = options.lastSeed - options.firstSeed + 1;
    uint64_t next = options.firstSeed;
    while (left > 0 || !running.empty()) {
        while (left > 0 && running.size() < options.jobs) {
            Child child;
            if (!StartChild(options, next, child)) {
                std::perror("qxsim: cannot start a child");
                // The children still running are killed and collected but not added to the groups,
                // and RunExplore then returns 1 without a report.
                for (Child& other : running) Reap(other, true);
                return false;
            }
            running.push_back(std::move(child));
            ++next;
            --left;
        }
        std::vector<pollfd> polled;
        // Entry p names the child and stream behind polled[p]. The indexes hold only until running
        // changes, so the reads come before the erasing below.
        std::vector<std::pair<size_t, int>> owners;  // child index, stream
        SteadyClock::time_point soonest = SteadyClock::time_point::max();
        for (size_t i = 0; i < running.size(); ++i) {
            soonest = std::min(soonest, running[i].deadline);
            for (int which = 0; which < 2; ++which) {
                if (running[i].fds[which] < 0) continue;
                polled.push_back({running[i].fds[which], POLLIN, 0});
                owners.emplace_back(i, which);
            }
        }
        // Rounding up turns 0.3 ms left into a wait of 1 ms, not a busy loop of zero waits. A
        // deadline already past gives a negative count, raised to 0 because poll takes a negative
        // timeout as no limit. The longest timeout, 86400 s, is 86400000 ms and fits an int.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(soonest - SteadyClock::now());
        if (!polled.empty()) poll(polled.data(), polled.size(), static_cast<int>(std::max<int64_t>(0, wait.count())));
        for (size_t p = 0; p < polled.size(); ++p) {
            // Any event counts, not just POLLIN: a pipe whose writers are gone may report only
            // POLLHUP, and the read that returns 0 is what closes the stream.
            if (polled[p].revents != 0) Drain(running[owners[p].first], owners[p].second);
        }
        const SteadyClock::time_point now = SteadyClock::now();
        // Going backwards, an erase shifts only entries already visited.
        for (size_t i = running.size(); i-- > 0;) {
            Child& child = running[i];
            const bool ended = child.fds[0] < 0 && child.fds[1] < 0;
            if (!ended && now < child.deadline) continue;
            // A child whose streams have both ended keeps its own status even if the deadline has
            // passed too; it counts as hung only with a stream still open.
            Reap(child, !ended);
            groups.Add(child.run);
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    return true;
}

// The words as a command line to show: quoted for the shell, the value of each --ap with its
// passphrase masked (the shown replay then needs the passphrase put back).
std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        if (!text.empty()) text += ' ';
        const bool apOption = i > 0 && words[i - 1] == "--ap";
        text += ShellQuoted(apOption ? ApOptionForDisplay(words[i]) : words[i]);
    }
    return text;
}

void PrintReport(const ExploreOptions& options, const OutcomeGroups& groups, const std::string& self) {
    const std::vector<OutcomeGroup> found = groups.Groups();
    std::printf("%zu seeds, %zu outcome%s\n", groups.RunCount(), found.size(), found.size() == 1 ? "" : "s");
    // The first group in full; the others by the lines they do not share with it. Every
    // failing group is shown, passing ones up to a few.
    const std::vector<std::string>* firstLines = nullptr;
    size_t passingShown = 0, passingHidden = 0, seedsHidden = 0;
    for (const OutcomeGroup& group : found) {
        // Only this group is skipped, not the rest of the loop, because a failing group may still
        // follow.
        if (group.outcome.passed && passingShown == kMostPassingGroupsShown) {
            ++passingHidden;
            seedsHidden += group.seeds.size();
            continue;
        }
        if (group.outcome.passed) ++passingShown;
        std::printf("%zu seed%s %s: %s\n", group.seeds.size(), group.seeds.size() == 1 ? "" : "s",
                    group.outcome.passed ? "pass" : "FAIL", FormatSeeds(group.seeds).c_str());
        std::printf("    %s\n", group.outcome.verdict.c_str());
        if (!group.outcome.note.empty()) std::printf("    %s\n", group.outcome.note.c_str());
        size_t shared = 0;
        for (const std::string& line : group.outcome.lines) {
            // Lines are compared as whole text, wherever they stand in the first group. While that
            // group itself prints, firstLines is still null, so it comes out in full.
            if (firstLines && std::find(firstLines->begin(), firstLines->end(), line) != firstLines->end()) ++shared;
            else std::printf("    %s\n", line.c_str());
        }
        if (shared > 0) std::printf("    and %zu line%s as in the first group\n", shared, shared == 1 ? "" : "s");
        if (!firstLines) firstLines = &group.outcome.lines;
    }
    if (passingHidden > 0) {
        std::printf("and %zu more passing outcome%s of %zu seed%s\n", passingHidden, passingHidden == 1 ? "" : "s",
                    seedsHidden, seedsHidden == 1 ? "" : "s");
    }
    if (std::optional<uint64_t> failing = groups.FirstFailingSeed()) {
        // The replay carries the failing seed's own capture path, and self fills the place of the
        // program name that ChildArguments leaves out.
        std::vector<std::string> replay = ChildArguments(options, *failing);
        replay.insert(replay.begin(), self);
        std::printf("first failing seed: %llu\nreplay: %s\n", static_cast<unsigned long long>(*failing),
                    Joined(replay).c_str());
    }
}

}  // namespace

void PrintExploreUsage(std::FILE* out) {
    std::fprintf(out,
                 "usage: qxsim explore --verb bringup|scan|connect|traffic|oid [verb options] --seeds A..B\n"
                 "                     [--jobs J] [--timeout S] [--schedule token|free] [--air-pcap FILE]\n"
                 "                     [--inject-pcap FILE] [--loss P] [--mcu-ignore CMD[:ID]]...\n"
                 "run the verb once per seed, each in a fresh process, group the seeds by outcome (bringup and\n"
                 "scan: their result lines; connect, traffic and oid: each chip's \"problem\") and print the\n"
                 "first failing seed with the command that replays it\n"
                 "  --verb V       the verb to run, with its own options after it (oid needs --script FILE)\n"
                 "  --seeds A..B   the seeds, at most %llu of them (or one seed)\n"
                 "  --jobs J       children at a time, 1 to 1024 (default: the processors)\n"
                 "  --timeout S    real seconds a child may take before it counts as hung, 1 to 86400\n"
                 "                 (default 60)\n"
                 "  --air-pcap FILE  one capture per seed, FILE with .seedN before its extension\n",
                 static_cast<unsigned long long>(kMostSeeds));
}

int RunExplore(const std::vector<std::string>& args, const RunOptions& runOptions, const std::string& self) {
    std::optional<ExploreOptions> options = ParseOptions(args, runOptions);
    if (!options) return Usage();
    std::printf("explore: qxsim %s over seeds %llu..%llu, %s schedule, %u at a time\n",
                Joined(VerbArguments(*options)).c_str(), static_cast<unsigned long long>(options->firstSeed),
                static_cast<unsigned long long>(options->lastSeed), ScheduleModeName(options->mode), options->jobs);
    // Output to a pipe or a file is buffered, so without the flush this heading could stay unseen
    // until the seeds have run.
    std::fflush(stdout);
    OutcomeGroups groups(FindExplorableVerb(options->verb)->key);
    if (!RunSeeds(*options, groups)) return 1;
    PrintReport(*options, groups, self);
    // 0 means that no seed failed; 1 also stands for a child that could not be started, and 2 for
    // wrong arguments.
    return groups.FirstFailingSeed() ? 1 : 0;
}

}  // namespace qxsim
