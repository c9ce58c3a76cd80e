// libFuzzer target: arbitrary bytes as a received beacon or probe response for the station's
// parser, its coexistence pass and TIM decoder, and as a management frame for the frame
// checks (tests/support/beacon_parser_input.h says how the input is read). Built with
// -DQX_FUZZ=ON and clang; `make fuzz FUZZ_TARGETS=beacon_parser` runs it on
// fuzz/corpus/beacon_parser.
#include <cstddef>
#include <cstdint>

#include "platform/kernel/clock.h"
#include "tests/support/beacon_parser_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static beacon_input::BeaconInputAdapter adapter;
    adapter.Run(data, size);
    return 0;
}
