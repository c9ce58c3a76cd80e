// A receiver's memory of the last frame from each transmitter, to drop the repeats of a frame
// whose acknowledgement was lost: a unicast data or management frame with the Retry bit set
// whose transmitter, TID (QoS data; other frames share one slot), sequence number and
// fragment number equal those of the last such frame kept from that transmitter. Not
// thread-safe; one per receiver.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/air/air.h"

namespace qx::sim {

class RetryFilter {
public:
    // True when `frame` repeats the last frame kept from its transmitter (drop it); otherwise
    // remembers it and returns false.
    bool IsRepeat(const std::vector<uint8_t>& frame);
    uint64_t RepeatCount() const { return repeats_; }

private:
    static constexpr uint8_t NON_QOS_SLOT = 16;
    std::map<std::pair<AirAddress, uint8_t>, uint16_t> last_;  // sequence control per (TA, TID)
    uint64_t repeats_ = 0;
};

}  // namespace qx::sim
