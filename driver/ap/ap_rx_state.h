// What the soft access point's receive handler keeps: the signal statistics of the frames
// unicast to it (read by rate adaptation, the query requests and antenna diversity) and the
// counts of data frames its interim data branch dropped and of management frames that
// failed their WEP check. Written by the receive handler, one
// parse at a time; read elsewhere without a lock.
#pragma once

#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

constexpr ULONG AP_RX_CHAINS = 3;

struct ApRxSignalStats {
    Shared<CHAR> LastRssi[AP_RX_CHAINS];   // dBm
    Shared<SHORT> RssiSum[AP_RX_CHAINS];   // eight times the average
    Shared<CHAR> AvgRssi[AP_RX_CHAINS];
    Shared<UCHAR> LastSnr[AP_RX_CHAINS];   // chain 2 on C8F1 only
    Shared<ULONG> SampleCount;
};

struct ApRxState {
    ApRxSignalStats Signal;
    Shared<ULONG> DataFramesDropped;   // data frames the receive handler could not deliver yet
    Shared<ULONG> WepFailures;         // protected management frames that failed their WEP check
};
