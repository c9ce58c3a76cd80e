// Receive gain of the older generations and E1A4: the initial value of the automatic gain
// control from the band's LNA gain, the once-a-second tuning by signal strength (and on C5A1
// by false CCAs), and the strongest receive path's RSSI. BBP R66 holds the gain; the higher
// its value, the less the receiver amplifies. Passive level (register access is a
// synchronous USB transfer).
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Programs the initial gain for TunedChannel's band. `bandwidth` 0 is 20 MHz, anything else
// 40 MHz (5 GHz only). E1B3, E1D9 and the E1F6 class are left alone.
void QXMPSetAgcInitValue(QXMPAdapter* pAd, UCHAR bandwidth);

// The strongest RSSI (dBm) of the receive paths the board has: path 0 alone with one path,
// paths 0-1 with two or with four and more, all three with three; -100 with none.
CHAR QXMPMaxRssi(QXMPAdapter* pAd, CHAR rssi0, CHAR rssi1, CHAR rssi2);

// The averaged RSSI (dBm) the receive-gain tuning goes by: paths 0 and 1 averaged when the
// board has more than one receive path, else path 0.
CHAR BbpTuningRssi(QXMPAdapter* pAd);

// Once a second while a station is connected: moves the gain along the chip's ladder for the
// averaged RSSI; E1B3, E1D9 and the E1F6 class go to BbAdjustRxAgcVga.
void AsicBbpTuning(QXMPAdapter* pAd);

// E1A4's built-in RSSI thresholds and gain offsets, read as four signed bytes from the top:
// upper threshold -60 dBm, offset 32 above it, lower threshold -70 dBm, offset 16 between.
// E1B3/E1D9 read the same word. RxAgcThresholdWord, when not 0, replaces it.
constexpr ULONG RX_AGC_THRESHOLD_WORD_DEFAULT = 0xC420BA10;
struct RxAgcThresholds {
    CHAR Upper;        // bits 24-31
    CHAR UpperOffset;  // bits 16-23
    CHAR Lower;        // bits 8-15
    CHAR LowerOffset;  // bits 0-7
};
RxAgcThresholds RxAgcThresholdsOf(const QXMPAdapter* pAd);

// ---- Shared by the initial value and the tuning ----
// The older chips' 5 GHz gains scale the LNA gain by five thirds, truncated toward zero.
constexpr LONG RxGainFiveThirds(LONG g) { return g * 5 / 3; }
// Writes BBP R66: every receive path's copy (perPath) or the one register.
void RxGainWriteR66(QXMPAdapter* pAd, UCHAR value, bool perPath);
// E1A4's second gain register, indirect BBP register 135.
UCHAR RxGainReadE1A4Second(QXMPAdapter* pAd);
void RxGainWriteE1A4Second(QXMPAdapter* pAd, UCHAR value);
