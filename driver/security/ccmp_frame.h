// CCMP framing shared by the data and management engines: the MAC-header rule, the 8-byte
// CCMP header (PN0, PN1, reserved, key id, PN2..PN5) and the 13-byte nonce.
#pragma once

#include "driver/security/crypto/aes_ccm.h"
#include "platform/kernel/nt_types.h"

struct CipherKey;

constexpr ULONG CCMP_HEADER_LEN = 8;
constexpr ULONG CCMP_MIC_LEN = 8;
constexpr ULONG CCMP_OVERHEAD = CCMP_HEADER_LEN + CCMP_MIC_LEN;
constexpr ULONG CCMP_KEY_ID_OCTET = 3;            // offset in the CCMP header
constexpr UCHAR CCMP_EXT_IV = 0x20;               // key-id octet: extended IV, bits 0-4 zero
constexpr UCHAR CCMP_KEY_ID_LOW_BITS = 0x3F;
constexpr UCHAR CCMP_KEY_ID_SHIFT = 6;
constexpr ULONG CCMP_KEY_SLOTS = 4;

// Nonce flags: priority in bits 0-3, management in bit 4.
constexpr UCHAR CCM_NONCE_PRIORITY_MASK = 0x0F;
constexpr UCHAR CCM_NONCE_MANAGEMENT = 0x10;

// The MAC-header rule of software CCMP: 24 bytes, +2 for QoS data (subtypes 8-11; QoS-Null
// and the other null subtypes carry no body to protect), +6 with four addresses. The Order bit
// is not looked at: the HT control field is not part of what CCMP covers.
ULONG WlanHeaderLength(const UCHAR* header, BOOLEAN* qos, BOOLEAN* fourAddress);
// Offset of the QoS control field for a header of that shape.
ULONG WlanQosControlOffset(BOOLEAN fourAddress);

// Writes the CCMP header for packet number `pn` with key `keyIndex`.
void CcmpWriteHeader(UCHAR out[CCMP_HEADER_LEN], ULONGLONG pn, UCHAR keyIndex);
// Reads a received CCMP header: FALSE when the reserved octet is not zero or the key-id octet's
// low six bits are not exactly the extended-IV bit.
BOOLEAN CcmpReadHeader(const UCHAR header[CCMP_HEADER_LEN], ULONGLONG* pn, UCHAR* keyIndex);
// Flags, the transmitter address (header bytes 10-15), PN5 down to PN0.
void CcmpBuildNonce(UCHAR nonce[CCM_NONCE_LEN], UCHAR flags, const UCHAR* header, ULONGLONG pn);
// Moves the `length` bytes at `buffer` up by the CCMP header and writes the header in front.
void CcmpPrependHeader(UCHAR* buffer, ULONG length, ULONGLONG pn, UCHAR keyIndex);
// TRUE when the slot holds a CCMP key: AES-128 needs all 16 bytes (a shorter key, e.g. a WEP
// key left in the slot, would protect nothing any peer can read).
BOOLEAN CcmpKeyUsable(const CipherKey& key);
// TRUE when the two MICs are equal; time independent of where they differ.
BOOLEAN CcmpMicEqual(const UCHAR a[CCMP_MIC_LEN], const UCHAR b[CCMP_MIC_LEN]);
