// TKIP key mixing (IEEE 802.11): the temporal key, the transmitter address and the 48-bit TSC
// give the 16-byte ARC4 key of one frame. Phase 1 mixes TK, TA and IV32 into the five TTAK
// words; phase 2 mixes TTAK, TK and IV16 into the per-packet key.
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG TKIP_TK_LEN = 16;
constexpr ULONG TKIP_TTAK_WORDS = 5;
constexpr ULONG TKIP_PACKET_KEY_LEN = 16;

// The TKIP S-box of a 16-bit value: S-box[low byte] XOR byte-swapped S-box[high byte].
USHORT TkipSbox(USHORT value);
// 16-bit rotate right by one.
constexpr USHORT TkipRotR1(USHORT value) { return static_cast<USHORT>((value >> 1) | (value << 15)); }

// Phase 1: ttak = the five words from TK, TA (6 bytes) and IV32.
void TkipPhase1(const UCHAR tk[TKIP_TK_LEN], const UCHAR ta[6], ULONG iv32, USHORT ttak[TKIP_TTAK_WORDS]);
// Phase 2: the per-packet ARC4 key from TTAK, TK and IV16.
void TkipPhase2(const UCHAR tk[TKIP_TK_LEN], const USHORT ttak[TKIP_TTAK_WORDS], USHORT iv16,
                UCHAR packetKey[TKIP_PACKET_KEY_LEN]);
// Both phases; `ttak` receives the phase-1 words (scratch the caller may inspect).
void TkipMixKey(const UCHAR tk[TKIP_TK_LEN], const UCHAR ta[6], USHORT iv16, ULONG iv32,
                UCHAR packetKey[TKIP_PACKET_KEY_LEN], USHORT ttak[TKIP_TTAK_WORDS]);
