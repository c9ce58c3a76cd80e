/*
 * Keeps, per counter, the lowest packet number still acceptable. RxReplayIsFresh only looks;
 * RxReplayAccept moves the limit by compare-exchange.
 */
#include "driver/security/rx_replay.h"

#include "driver/include/shared_field.h"

ULONGLONG RxReplayNumber(const UCHAR counter[6]) {
    ULONGLONG n = 0;
    for (int i = 5; i >= 0; --i) n = n << 8 | counter[i];
    return n;
}

BOOLEAN RxReplayIsFresh(const RxReplayWindow& window, UCHAR counter, ULONGLONG number) {
    // A counter outside the array is refused as a replay, never indexed.
    if (counter >= RX_REPLAY_COUNTERS) return FALSE;
    return number >= window.Next[counter].Read() ? TRUE : FALSE;
}

BOOLEAN RxReplayAccept(RxReplayWindow& window, UCHAR counter, ULONGLONG number) {
    if (counter >= RX_REPLAY_COUNTERS) return FALSE;
    ULONGLONG next = window.Next[counter].Read();
    // With next 5, number 7 stores 8. If another processor stored 8 first, the exchange fails,
    // next becomes 8 and 7 is refused.
    while (number >= next) {
        const ULONGLONG seen = window.Next[counter].CompareExchange(next, number + 1);
        if (seen == next) return TRUE;
        next = seen;
    }
    return FALSE;
}

void RxReplayReset(RxReplayWindow& window) {
    for (Shared<ULONGLONG>& n : window.Next) n.Write(0);
}

void RxReplayStartAbove(RxReplayWindow& window, ULONGLONG rsc) {
    for (Shared<ULONGLONG>& n : window.Next) n.Write(rsc + 1);
}

UCHAR RxReplayDataCounter(bool qos, UCHAR tid) {
    return qos ? static_cast<UCHAR>(tid % RX_REPLAY_TIDS) : RX_REPLAY_NON_QOS;
}
