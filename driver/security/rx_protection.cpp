/*
 * Decodes the cleartext security header of a received frame into key index, header size and, with
 * an extended IV, a 48-bit packet number.
 */
#include "driver/security/rx_protection.h"

#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr ULONG KEY_ID_OCTET = 3;
constexpr UCHAR EXT_IV_BIT = 0x20;
constexpr ULONG EXT_IV_AT = 4;        // TSC2-TSC5 or PN2-PN5, low byte first

}  // namespace

bool RxReadProtection(const UCHAR* iv, ULONG length, bool tkip, RxProtection* out) {
    *out = RxProtection{};
    if (length < RX_IV_BYTES) return false;
    out->KeyIndex = static_cast<UCHAR>(iv[KEY_ID_OCTET] >> IV_KEY_ID_SHIFT);
    out->ExtIv = (iv[KEY_ID_OCTET] & EXT_IV_BIT) != 0;
    out->HeaderBytes = out->ExtIv ? RX_EXT_IV_BYTES : RX_IV_BYTES;
    if (!out->ExtIv) return true;
    // On this failure KeyIndex, ExtIv and HeaderBytes are already filled in, but HasPn stays
    // false.
    if (length < RX_EXT_IV_BYTES) return false;
    // TKIP: TSC1, WEP seed, TSC0; CCMP: PN0, PN1, reserved.
    const ULONGLONG low = tkip ? WordOfBytes(iv[2], iv[0]) : WordOfBytes(iv[0], iv[1]);
    // CCMP bytes 0 and 1 of 34 12 and extended bytes 78 56 00 00 give 0x56781234.
    out->Pn = static_cast<ULONGLONG>(GetLe32(iv + EXT_IV_AT)) << 16 | low;
    out->HasPn = true;
    return true;
}
