// libFuzzer target: arbitrary bytes as a received management frame, through the MLME queue,
// the station's beacon parser, the BSS table, the multiple-SSID security records and the join
// candidates (tests/support/mlme_frame_input.h says how the input is read). Built with
// -DQX_FUZZ=ON and clang; `make fuzz` builds and runs it on fuzz/corpus/mlme_frame.
#include <cstddef>
#include <cstdint>

#include "platform/kernel/clock.h"
#include "tests/support/mlme_frame_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qx::platform::RegisterCurrentThread();
    qx::platform::SetScheduleFromEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mlme_input::MlmeInputAdapter adapter;
    adapter.Run(data, size);
    return 0;
}
