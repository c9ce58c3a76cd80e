// What a received protected frame says of its protection in its own security header, read
// before anything decrypts it or, for a frame the device decrypted, where the device left the
// header: the key index, whether an extended IV follows, and the 48-bit packet number (TKIP
// TSC or CCMP PN; none for WEP and CKIP, whose 4-byte IV carries no counter).
#pragma once

#include "platform/kernel/nt_types.h"

constexpr ULONG RX_IV_BYTES = 4;          // IV with the key-id octet (WEP, CKIP)
constexpr ULONG RX_EXT_IV_BYTES = 8;      // IV and extended IV (TKIP) or CCMP header

struct RxProtection {
    UCHAR KeyIndex;
    bool ExtIv;              // TKIP or CCMP: an 8-byte header with a packet number
    bool HasPn;
    ULONGLONG Pn;
    ULONG HeaderBytes;       // 4 or 8
};

// Reads the header at `iv` (`length` bytes available); `tkip` says how a header with an
// extended IV orders its counter bytes. FALSE when the frame is too short for its header.
bool RxReadProtection(const UCHAR* iv, ULONG length, bool tkip, RxProtection* out);
