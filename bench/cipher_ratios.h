// The console report of `make bench`, followed by one line per cipher pair: the driver's
// routine against OpenSSL's on the same input in the same run, as the ratio of their speeds
// (OpenSSL's CPU time over the driver's; 1 is as fast as OpenSSL), beside the lowest ratio
// the pair should reach.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct CipherPair {
    const char* driver;    // benchmark name with its argument, e.g. "BM_SoftwareCcmp/1500"
    const char* openssl;
    double target;         // lowest ratio expected on a machine like the build host; 0: none
};

class CipherRatioReporter : public benchmark::ConsoleReporter {
public:
    explicit CipherRatioReporter(std::vector<CipherPair> pairs) : pairs_(std::move(pairs)) {}
    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    std::vector<CipherPair> pairs_;
    std::map<std::string, double> best_;   // lowest CPU time per iteration, by benchmark name
};

// The pairs of bench/cipher_bench.cpp.
std::vector<CipherPair> CipherPairs();

}  // namespace bench
