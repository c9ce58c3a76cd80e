/*
 * Works out the MAC header shape and carries the 48-bit packet number between its two layouts: low
 * byte first and split around two octets in the CCMP header, high byte first in the nonce. On
 * transmit the header is put in front once the payload has been processed; on receive it is read
 * first, since it supplies the packet number for the nonce and the key slot.
 */
#include "driver/security/ccmp_frame.h"

#include <cstring>

#include "driver/include/byte_order.h"
#include "driver/include/cipher_key.h"
#include "driver/include/ieee80211.h"

namespace {

constexpr ULONG CCMP_RESERVED_OCTET = 2;
constexpr ULONG PN_BYTES = 6;

bool QosForCcmp(USHORT fc) {
    const UCHAR subtype = FrameSubtypeOf(fc);
    return FrameTypeOf(fc) == FC_TYPE_DATA && subtype >= SUBTYPE_QOS_DATA && subtype < SUBTYPE_QOS_NULL;
}

}  // namespace

ULONG WlanHeaderLength(const UCHAR* header, BOOLEAN* qos, BOOLEAN* fourAddress) {
    const USHORT fc = GetLe16(header + HDR_FRAME_CONTROL);
    *qos = QosForCcmp(fc) ? TRUE : FALSE;
    *fourAddress = (fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS) ? TRUE : FALSE;
    return (*fourAddress ? HDR_LEN_4ADDR : HDR_LEN_3ADDR) + (*qos ? QOS_CONTROL_BYTES : 0);
}

ULONG WlanQosControlOffset(BOOLEAN fourAddress) { return fourAddress ? HDR_LEN_4ADDR : HDR_QOS_CTRL; }

void CcmpWriteHeader(UCHAR out[CCMP_HEADER_LEN], ULONGLONG pn, UCHAR keyIndex) {
    out[0] = static_cast<UCHAR>(pn);
    out[1] = static_cast<UCHAR>(pn >> 8);
    out[CCMP_RESERVED_OCTET] = 0;
    out[CCMP_KEY_ID_OCTET] = static_cast<UCHAR>(keyIndex << CCMP_KEY_ID_SHIFT | CCMP_EXT_IV);
    // Packet number 0x010203040506 with key 1 is written as 06 05 00 60 04 03 02 01.
    for (ULONG i = 2; i < PN_BYTES; ++i) out[2 + i] = static_cast<UCHAR>(pn >> (8 * i));
}

BOOLEAN CcmpReadHeader(const UCHAR header[CCMP_HEADER_LEN], ULONGLONG* pn, UCHAR* keyIndex) {
    // A header that passes yields a key index of 0 to 3, the top two bits of its octet, so callers
    // can index the four key slots without another range check.
    if (header[CCMP_RESERVED_OCTET] != 0 || (header[CCMP_KEY_ID_OCTET] & CCMP_KEY_ID_LOW_BITS) != CCMP_EXT_IV)
        return FALSE;
    ULONGLONG value = 0;
    // Runs i from 5 down to 2, reading header bytes 7 to 4, so the most significant byte is
    // shifted in first.
    for (ULONG i = PN_BYTES; i-- > 2;) value = value << 8 | header[2 + i];
    value = value << 8 | header[1];
    value = value << 8 | header[0];
    *pn = value;
    *keyIndex = static_cast<UCHAR>(header[CCMP_KEY_ID_OCTET] >> CCMP_KEY_ID_SHIFT);
    return TRUE;
}

void CcmpBuildNonce(UCHAR nonce[CCM_NONCE_LEN], UCHAR flags, const UCHAR* header, ULONGLONG pn) {
    nonce[0] = flags;
    std::memcpy(nonce + 1, header + HDR_ADDR2, MAC_ADDR_LEN);
    for (ULONG i = 0; i < PN_BYTES; ++i) nonce[1 + MAC_ADDR_LEN + i] = static_cast<UCHAR>(pn >> (8 * (PN_BYTES - 1 - i)));
}

void CcmpPrependHeader(UCHAR* buffer, ULONG length, ULONGLONG pn, UCHAR keyIndex) {
    // The ranges overlap, hence memmove; the buffer needs 8 free bytes after the given length.
    std::memmove(buffer + CCMP_HEADER_LEN, buffer, length);
    CcmpWriteHeader(buffer, pn, keyIndex);
}

BOOLEAN CcmpMicEqual(const UCHAR a[CCMP_MIC_LEN], const UCHAR b[CCMP_MIC_LEN]) {
    UCHAR difference = 0;
    for (ULONG i = 0; i < CCMP_MIC_LEN; ++i) difference |= static_cast<UCHAR>(a[i] ^ b[i]);
    return difference == 0 ? TRUE : FALSE;
}

BOOLEAN CcmpKeyUsable(const CipherKey& key) { return key.KeyLen == CIPHER_KEY_LEN ? TRUE : FALSE; }
