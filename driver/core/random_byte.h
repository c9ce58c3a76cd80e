// The driver's random bytes.
//
// RandomByte serves WEP IVs, the shared-key challenge text, WPS nonces and keys, random
// Wi-Fi Direct timings and random addresses, so it draws from the platform's cryptographic
// generator. The adapter's 32-bit shift register (LfsrState) is kept only as a cheap jitter
// source for timings (LfsrRandomByte); it is seeded from the platform generator, never from
// the clock. Callable at any IRQL up to dispatch level.
#pragma once

#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Feedback of the shift register (bit 31 and bit 0 set). A step with bit 0 set makes
// ((state ^ mask) >> 1) | 0x80000000, i.e. state >> 1 toggled by 0xD0000001: the Galois form of
// the maximal-length polynomial x^32 + x^31 + x^29 + x + 1.
constexpr ULONG LFSR_FEEDBACK_MASK = 0xA0000003;

// Seeds the shift register; a seed of 0 becomes 1 (the register is never 0).
void LfsrInit(QXMPAdapter* pAd, ULONG seed);

// Seeds the shift register from the platform generator (start-up of the authentication
// responders).
void LfsrSeedRandom(QXMPAdapter* pAd);

// Eight steps of the shift register, the first output bit in the most significant bit. For
// jitter only: never for keys, nonces, IVs or challenge texts. Concurrent callers share the
// register without a lock.
UCHAR LfsrRandomByte(QXMPAdapter* pAd);

// One byte of the platform's cryptographic generator (0 when it fails, traced).
UCHAR RandomByte(QXMPAdapter* pAd);

// A random individual, locally administered address: six RandomByte bytes, then bit 0 of the
// first byte cleared and bit 1 set.
void MacAddrRandomLocal(QXMPAdapter* pAd, PUCHAR address);
