// The MAC's hardware key and WCID tables: the receive WCID table (peer address per WCID), the
// WCID attribute word (key table, cipher, BSS), the per-WCID IV/EIV, the pairwise key table,
// the shared (group) key table and its mode words. Addresses follow the chip's MAC register
// map (MacRegisterMapOf, driver/include/mac_regs.h).
//
// Callers: key installation and removal, link up and down, the MAC-table commands, the access
// point's authenticator, direct links and the vendor key-entry request; almost always the
// command thread. Passive level only: every routine blocks on register transfers. Nothing is
// locked: the read-modify-write of a shared-key mode word relies on one caller at a time per
// adapter.
//
// Results: none. Register transfer failures are not examined. A WCID, BSS index or key index
// outside its table, a key entry longer than 32 bytes or a 16-byte IV on the legacy map is
// refused (traced, nothing written). Key bytes are never traced.
//
// SMS4 rule: with WAPI enabled and the encryption status SMS4, keys are bound with cipher 0
// (attribute bit 0 set, mode nibble 0), so the hardware passes such frames to software.
#pragma once

#include "driver/include/cipher_key.h"
#include "platform/kernel/nt_types.h"

struct QXMPAdapter;

// Writes the peer address into the WCID's receive-table entry: word 0 address bytes 0-3,
// word 1 bytes 4-5 in bits 0-15, bits 16-31 written as 0. On E1A4 the table holds WCIDs 0-127.
void AsicUpdateRxWcidTable(QXMPAdapter* pAd, USHORT wcid, const UCHAR address[6]);

// Writes the attribute word bssIndex << 4 | cipher << 1 | pairwiseTable whole (not read
// first), after the SMS4 rule. The cipher field holds 3 bits: TKIP with software MIC is
// written as TKIP, other codes above 7 as 0 (no hardware cipher).
void AsicUpdateWcidAttribute(QXMPAdapter* pAd, USHORT wcid, UCHAR bssIndex, UCHAR cipher, UCHAR pairwiseTable);

// Writes iv and eiv into the WCID's IV/EIV entry.
void AsicUpdateWcidIvEiv(QXMPAdapter* pAd, USHORT wcid, ULONG iv, ULONG eiv);
// Reads the WCID's IV/EIV entry (the chip keeps the last number it used there); FALSE when
// the WCID has no entry or the read failed. Passive level.
BOOLEAN AsicReadWcidIvEiv(QXMPAdapter* pAd, USHORT wcid, ULONG* iv, ULONG* eiv);

// Writes 1 into the attribute word: the hardware no longer decrypts for the WCID. The key
// bytes stay.
void AsicRemoveWcidAttribute(QXMPAdapter* pAd, USHORT wcid);

// Writes one key: pairwise into the WCID's pairwise entry, otherwise into the shared entry
// (bssIndex, keyIndex) with its mode nibble; setIvAndAttribute also writes the WCID's IV/EIV
// entry and attribute word.
void AsicAddSharedKeyEntry(QXMPAdapter* pAd, USHORT wcid, UCHAR bssIndex, UCHAR keyIndex, const CipherKey* key,
                           BOOLEAN pairwise, BOOLEAN setIvAndAttribute);

// Writes the adapter's shared key keyIndex into the shared entry (bssIndex, keyIndex): the 16
// key bytes, then the transmit MIC key when txMic is non-null and the receive MIC key when
// rxMic is non-null (the pointers only select; the bytes come from the adapter's shared-key
// array). Then the attribute word of WCID 0 = cipher << 1 and the mode nibble = cipher.
void AsicAddSharedKeyEntryFromTable(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex, UCHAR cipher,
                                    const UCHAR* key, const UCHAR* txMic, const UCHAR* rxMic);

// Sets the mode nibble of shared key (bssIndex, keyIndex) to 0; the key bytes stay.
void AsicRemoveSharedKeyEntry(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex);

// The raw key-entry writer of the vendor key-entry request: keyLength key bytes then micLength
// MIC bytes into the WCID's pairwise entry (pairwise non-zero) or shared entry (BSS 0, key 0,
// whose mode nibble becomes 8); a 16-byte IV into the IV/EIV entry and the second IV half; then
// the attribute word attributeMid << 15 | attributeHigh << 24, plus 0x400 | pairwise when
// pairwise. Refused: key + MIC over 32 bytes, a WCID outside the table (above 127 on E1A4), a
// 16-byte IV on the legacy map (its second half would land in the beacon memory).
void AsicAddKeyEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* key, UCHAR keyLength, const UCHAR* mic,
                     UCHAR micLength, const UCHAR* iv, UCHAR ivLength, UCHAR attributeHigh, UCHAR attributeMid,
                     UCHAR pairwise);

// Does nothing: a hook called after each channel switch (the new channel) and after a MAC-table
// entry's pairwise cipher was cleared (the WCID).
void AsicNopHook(QXMPAdapter* pAd, UCHAR value);
