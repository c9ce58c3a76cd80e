/*
 * Looks up RF filter settings in one constant table indexed by value kind, band and bandwidth. The
 * four public functions differ only in the kind they pass to AfcValue, which makes the chip and
 * range checks for all of them and traces both the request and the answer.
 */
#include "driver/txpower/afc_tuning.h"

#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/trace_flags.h"

namespace {

// The enumerators index the rows of AFC_VALUES, so both must keep the same order; AFC_VALUE_KINDS
// comes last to supply the row count.
enum AfcValueKind { AFC_SHIFT, AFC_RX_FILTER1, AFC_RX_FILTER2, AFC_TX_FILTER, AFC_VALUE_KINDS };
constexpr UCHAR AFC_BANDWIDTHS = 3;   // 20, 40, 80 MHz

// Per value: 2.4 GHz at 20, 40, 80 MHz, then 5 GHz at 20, 40, 80 MHz.
constexpr UCHAR AFC_VALUES[AFC_VALUE_KINDS][2][AFC_BANDWIDTHS] = {
    {{3, 1, 0}, {3, 1, 0}},                // shift
    {{0x40, 0x1C, 0}, {0x40, 0x20, 0x10}}, // receive filter 1
    {{0x40, 0x20, 0}, {0x40, 0x20, 0x10}}, // receive filter 2
    {{0x40, 0x40, 0}, {0x40, 0x40, 0x10}}, // transmit filter
};

UCHAR AfcValue(QXMPAdapter* pAd, AfcValueKind kind, UCHAR channel, UCHAR bandwidth) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "AFC value %d: channel %u, bandwidth %u", kind, channel, bandwidth);
    const USHORT chip = CHIP_ID_OF(pAd);
    UCHAR value = 0;
    // The bandwidth test keeps the table index in range. On an E1B3, receive filter 2 on channel
    // 36 at bandwidth 1 reads row 2, band 1, column 1: 0x20.
    if ((chip == CHIP_ID_E1B3 || chip == CHIP_ID_E1D9) && bandwidth < AFC_BANDWIDTHS)
        value = AFC_VALUES[kind][channel <= LAST_2G_CHANNEL ? 0 : 1][bandwidth];
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_INIT, "AFC value %d: 0x%02x", kind, value);
    // A 0 is not proof of an unsupported chip or bandwidth: the table itself holds 0 for 80 MHz at
    // 2.4 GHz.
    return value;
}

}  // namespace

UCHAR FilterAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, AFC_SHIFT, channel, bandwidth);
}

UCHAR RxFilter1AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, AFC_RX_FILTER1, channel, bandwidth);
}

UCHAR RxFilter2AfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, AFC_RX_FILTER2, channel, bandwidth);
}

UCHAR TxFilterAfcCapTuningForAfcShift(QXMPAdapter* pAd, UCHAR channel, UCHAR bandwidth) {
    return AfcValue(pAd, AFC_TX_FILTER, channel, bandwidth);
}
