// Michael, the message integrity code of TKIP (IEEE 802.11): a 64-bit key, a 64-bit tag.
//
// The state belongs to the caller (one MichaelState per computation, on its own stack), so
// the transmit runners, the management-ring drainer, the MLME thread and the receive path
// never share one.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG MICHAEL_KEY_LEN = 8;
constexpr ULONG MICHAEL_MIC_LEN = 8;

struct MichaelState {
    ULONG K0;
    ULONG K1;
    ULONG L;
    ULONG R;
    ULONG M;                       // bytes of the word being filled, little-endian
    ULONG Bytes;                   // 0-3: how many M holds
    UCHAR Mic[MICHAEL_MIC_LEN];    // L then R, little-endian, after MichaelGetMic
};

// Starts a computation with the 8-byte key (K0 = bytes 0-3, K1 = bytes 4-7, little-endian).
void MichaelSetKey(MichaelState* st, const UCHAR key[MICHAEL_KEY_LEN]);
void MichaelAppendByte(MichaelState* st, UCHAR byte);
void MichaelAppend(MichaelState* st, const UCHAR* data, ULONG length);
// Pads (0x5A, then four to seven zero bytes so that the last word completes) and leaves the
// tag in st->Mic.
void MichaelGetMic(MichaelState* st);
