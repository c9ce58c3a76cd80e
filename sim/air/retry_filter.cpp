/*
 * Recognises retransmissions by keeping one sequence control value per transmitter and slot; a
 * frame that is not a repeat replaces the value of its slot.
 */
#include "sim/air/retry_filter.h"

#include <algorithm>

#include "driver/include/byte_order.h"
#include "sim/wire/ieee80211.h"

namespace qx::sim {

bool RetryFilter::IsRepeat(const std::vector<uint8_t>& frame) {
    if (frame.size() < HDR_LEN_3ADDR) return false;
    const uint16_t fc = GetLe16(frame.data());
    const uint8_t type = FrameTypeOf(fc);
    if ((type != FC_TYPE_DATA && type != FC_TYPE_MGMT) || (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT)) return false;
    AirAddress ta;
    std::copy_n(frame.begin() + HDR_ADDR2, MAC_ADDR_LEN, ta.begin());
    // The TID sits in the first QoS control byte, found by counting back from the header's end
    // past any HT control. A QoS frame cut short within its header uses the shared slot.
    const uint8_t slot = IsQosDataFrame(fc) && frame.size() >= DataHeaderLength(fc)
                             ? static_cast<uint8_t>(frame[DataHeaderLength(fc) - QOS_CONTROL_BYTES -
                                                          ((fc & FC_ORDER) ? HT_CONTROL_BYTES : 0)] &
                                                    QOS_TID_MASK)
                             : NON_QOS_SLOT;
    const uint16_t sequence = GetLe16(&frame[HDR_SEQ_CTRL]);
    const auto key = std::make_pair(ta, slot);
    const auto it = last_.find(key);
    // Without the Retry bit an equal value counts as a new frame.
    if ((fc & FC_RETRY) && it != last_.end() && it->second == sequence) {
        ++repeats_;
        return true;
    }
    last_[key] = sequence;
    return false;
}

}  // namespace qx::sim
