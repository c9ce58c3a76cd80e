// What the per-frame receive steps keep between frames: their counters, the signal
// statistics of frames from the associated BSS, the PHY word of the last management frame
// handed to the MLME, the time the BSS was last heard, and the MIC-failure clock.
//
// Written in the bulk-in completion context without a lock (counters through
// shared_field.h); readers (OID queries, the periodic work) tolerate stale values.
#pragma once

#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "platform/kernel/nt_types.h"

// Signal statistics of frames from the associated BSS. Each average is kept eight times its
// value in the X8 field; the plain field is the X8 field shifted right by 3.
struct RxSignalStats {
    Shared<UCHAR> LastSnr0;
    Shared<UCHAR> AvgSnr0;
    Shared<USHORT> AvgSnr0X8;
    Shared<UCHAR> LastSnr1;
    Shared<UCHAR> AvgSnr1;
    Shared<USHORT> AvgSnr1X8;
    Shared<UCHAR> LastSnr2;
    Shared<CHAR> LastRssi0;            // dBm
    Shared<CHAR> LastRssi1;
    Shared<CHAR> LastRssi2;
    Shared<CHAR> AvgRssi0;
    Shared<SHORT> AvgRssi0X8;
    Shared<CHAR> AvgRssi1;
    Shared<SHORT> AvgRssi1X8;
    Shared<CHAR> AvgRssi2;
    Shared<SHORT> AvgRssi2X8;
    Shared<ULONG> RssiSampleCount;     // frames sampled for antenna diversity (cleared on odd seconds)
};

// The average RSSI (dBm) of receive chain 0, 1 or 2.
inline CHAR RxAvgRssiOfChain(const RxSignalStats& s, ULONG chain) {
    return (chain == 0 ? s.AvgRssi0 : chain == 1 ? s.AvgRssi1 : s.AvgRssi2).Read();
}

struct RxFrameStats {
    Shared<ULONG> RxTrafficBytes;        // M - 4 of every record
    Shared<ULONG> RxRateWindowBytes;     // the same, for the rate window
    Shared<ULONG> RxStbcCount;           // HT-rate frames received with STBC
    Shared<ULONGLONG> RxGoodFrameCount;  // passed the error and filter checks
    Shared<ULONG> RxErrorCount;          // refused by them (not in monitor mode)
    Shared<ULONG> RxCheckedFrameCount;   // passed the checks, before the type dispatch
    Shared<ULONG> RxTooShortCount;       // frames too short for the fields a step reads, dropped
    Shared<ULONG> TkipIcvErrorCount;     // hardware ICV errors under TKIP keys
    Shared<ULONG> AesDecryptErrorCount;  // hardware decryption errors under AES keys
    Shared<ULONG> MicErrorCount;         // hardware-reported MIC failures
    Shared<ULONG> LastBssRxTime;         // system up-time (ms) of the latest frame from the BSS
    Shared<ULONGLONG> LastMicFailureTime;  // system up-time (ms) of the last MIC failure
    PhyCfg LastRxMgmtPhyCfg;     // of the latest management frame given to the MLME
    Shared<UCHAR> DecryptErrorState;     // bit 0: a receive ICV error from the BSS was seen
    Shared<UCHAR> DecryptEventPending;   // DecryptErrorState changed (the 100 ms tick reports it)
};

constexpr UCHAR DECRYPT_ERROR_ICV = 0x01;
