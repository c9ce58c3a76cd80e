// Configuration of the frame transmit path: thresholds, preamble, SIFS, TXOP option and
// bulk packing.
#pragma once

#include "driver/include/shared_field.h"
#include "driver/include/usb_transfer.h"
#include "platform/kernel/nt_types.h"

constexpr USHORT RTS_THRESHOLD_MAX = 2347;
constexpr USHORT FRAG_THRESHOLD_MIN = 256;
constexpr USHORT FRAG_THRESHOLD_MAX = 2346;

// TxPreamble values.
constexpr USHORT PREAMBLE_LONG = 0;
constexpr USHORT PREAMBLE_SHORT = 1;
constexpr USHORT PREAMBLE_AUTO = 2;

struct DataSettings {
    USHORT RtsThreshold;               // 2347 and above: off
    USHORT FragThreshold;
    USHORT TxPreamble;                 // PREAMBLE_*
    USHORT Sifs;                       // microseconds, for duration fields
    UCHAR E1A4TxopByte;
    UCHAR MaxPktOneTxBulk;             // frames packed into one bulk-out transfer
    UCHAR RxBulkFactor;
    UCHAR TxBulkFactor;
    UCHAR AckPolicy[NUM_ACCESS_CLASSES];  // test: OR'ed into QoS Control; non-zero: no ack
    UCHAR HtcMrqTest;                  // test: HT Control asks for MCS feedback
    Shared<UCHAR> TxPathTrace;         // test: trace every data frame the hard-transmit step sends
    Shared<UCHAR> RxPathTrace;         // test: trace every data frame the receive path takes
};
