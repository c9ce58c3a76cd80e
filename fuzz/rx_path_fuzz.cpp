// libFuzzer target: arbitrary bytes as a bulk-in transfer of a running station, through the
// whole receive path (tests/support/rx_path_input.h says how the input is read). An
// indication that is not a 14-byte header with the whole packet as lookahead stops the run;
// AddressSanitizer stops it at a read past the transfer's data.
// Built with -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/rx_path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/kernel/clock.h"
#include "tests/support/rx_path_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const rx_path::RxPathResult r = rx_path::RunRxPathInput(data, size);
    if (!r.Delivered) {
        std::fprintf(stderr, "rx_path: chip %s: no two free contexts for the transfers, or one still held data\n", r.Chip);
        std::abort();
    }
    if (!r.IndicationsSound) {
        std::fprintf(stderr, "rx_path: chip %s: an indication without a 14-byte header or whole lookahead\n", r.Chip);
        std::abort();
    }
    return 0;
}
