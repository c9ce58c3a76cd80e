// Runs every benchmark of bench/ in the free schedule and reports, after the usual table, the
// driver's ciphers as ratios of OpenSSL's speed.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench/cipher_ratios.h"
#include "platform/kernel/clock.h"

namespace bench {

void CipherRatioReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
        // Per iteration and in the benchmark's own time unit, so both halves of a pair must be
        // registered with the same unit or their ratio is off by the unit factor.
        const double time = run.GetAdjustedCPUTime();
        auto [at, added] = best_.emplace(run.benchmark_name(), time);
        if (!added && time < at->second) at->second = time;
    }
}

void CipherRatioReporter::Finalize() {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\nDriver ciphers against OpenSSL (CPU time ratio, OpenSSL / driver):\n");
    for (const CipherPair& pair : pairs_) {
        const auto driver = best_.find(pair.driver);
        const auto openssl = best_.find(pair.openssl);
        if (driver == best_.end() || openssl == best_.end()) continue;   // filtered out
        // Times, not speeds, so OpenSSL is on top: 100 ns against the driver's 400 ns gives 0.25,
        // a quarter of its speed.
        const double ratio = openssl->second / driver->second;
        std::fprintf(out, "  %-26s %7.3fx of %-24s", pair.driver, ratio, pair.openssl);
        if (pair.target > 0)
            std::fprintf(out, " (target >= %.2fx)%s", pair.target, ratio >= pair.target ? "" : "  BELOW TARGET");
        std::fprintf(out, "\n");
    }
    std::fflush(out);
}

}  // namespace bench

int main(int argc, char** argv) {
    qx::platform::SetSchedule(qx::platform::ScheduleMode::Free, 0);
    qx::platform::RegisterCurrentThread();
    benchmark::Initialize(&argc, argv);
    // A mistyped option ends the run here, before anything is measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::CipherRatioReporter reporter(bench::CipherPairs());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
