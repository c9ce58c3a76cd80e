// Pairwise and shared key entries written from key records, and the shared-key mode nibbles.
#include "driver/radio/key_tables.h"

#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/key_table_layout.h"
#include "driver/usb/register_access.h"

namespace {

// TKIP puts this seed byte between the two counter bytes to keep known weak RC4 keys out: with
// TxTsc[1] = 0x81 it becomes (0x81 | 0x20) & 0x7F = 0x21.
constexpr UCHAR IV_WEP_SEED_BIT = 0x20;      // byte 1 of a TKIP IV: (TSC1 | 0x20) & 0x7F
constexpr UCHAR IV_WEP_SEED_MASK = 0x7F;
constexpr UCHAR IV_EXTENDED_BIT = 0x20;      // byte 3: extended IV follows

// Ciphers not listed here, CIPHER_NONE among them, get a plain IV without the flag in its key ID
// byte.
bool UsesExtendedIv(UCHAR cipher) {
    return cipher == CIPHER_TKIP || cipher == CIPHER_AES || cipher == CIPHER_TKIP_NO_MIC;
}

// The WCID's first IV as the transmit counter leaves it; the extended IV starts at 0.
void ComposeIvEiv(UCHAR entry[IV_EIV_ENTRY_BYTES], const CipherKey& key, UCHAR keyIndex, UCHAR cipher) {
    entry[0] = key.TxTsc[1];
    entry[1] = static_cast<UCHAR>((key.TxTsc[1] | IV_WEP_SEED_BIT) & IV_WEP_SEED_MASK);
    entry[2] = key.TxTsc[0];
    // The key ID and the extended-IV flag share this byte; the shift binds tighter than the OR, so
    // the flag lands beside the shifted index.
    entry[3] = static_cast<UCHAR>(keyIndex << IV_KEY_ID_SHIFT | (UsesExtendedIv(cipher) ? IV_EXTENDED_BIT : 0));
    for (ULONG i = 4; i < IV_EIV_ENTRY_BYTES; ++i) entry[i] = 0;
}

}  // namespace

// Writes the key and both MIC keys to the slot, then on request the WCID's IV and attribute, and
// for a shared key the mode nibble last, when the key bytes are already in place. Each index is
// checked whichever kind of key it is: a pairwise key also needs a valid BSS and key index, and a
// shared key a valid WCID.
void AsicAddSharedKeyEntry(QXMPAdapter* pAd, USHORT wcid, UCHAR bssIndex, UCHAR keyIndex, const CipherKey* key,
                           BOOLEAN pairwise, BOOLEAN setIvAndAttribute) {
    if (!WcidInTable(wcid) || !SharedKeySlotInTable(bssIndex, keyIndex) || key == nullptr) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "key for WCID %u, BSS %u, index %u refused: outside the tables", wcid,
                 bssIndex, keyIndex);
        return;
    }
    // When the rule applies, the key bytes are still written, but the IV, the attribute and the
    // mode nibble are all built for CIPHER_NONE.
    const UCHAR cipher = Sms4RuleApplies(pAd) ? CIPHER_NONE : key->CipherAlg;
    const USHORT entry = pairwise ? PairwiseKeyAddress(pAd, wcid) : SharedKeyAddress(pAd, bssIndex, keyIndex);
    QXUSBMultiWrite(pAd, entry, key->Key, KEY_ENTRY_KEY_BYTES);
    QXUSBMultiWrite(pAd, static_cast<USHORT>(entry + KEY_ENTRY_TX_MIC), key->TxMic, KEY_ENTRY_MIC_BYTES);
    QXUSBMultiWrite(pAd, static_cast<USHORT>(entry + KEY_ENTRY_RX_MIC), key->RxMic, KEY_ENTRY_MIC_BYTES);

    // Without this flag the WCID keeps the IV and the attribute it already has.
    if (setIvAndAttribute) {
        UCHAR iv[IV_EIV_ENTRY_BYTES];
        ComposeIvEiv(iv, *key, keyIndex, cipher);
        QXUSBMultiWrite(pAd, IvEivAddress(pAd, wcid), iv, IV_EIV_ENTRY_BYTES);
        AsicUpdateWcidAttribute(pAd, wcid, bssIndex, cipher, pairwise ? 1 : 0);
    }
    // The nibbles belong to shared slots; a pairwise key's cipher is recorded in the WCID
    // attribute alone.
    if (!pairwise) SetSharedKeyModeNibble(pAd, bssIndex, keyIndex, cipher);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "key installed: WCID %u BSS %u index %u cipher %u pairwise %u", wcid,
             bssIndex, keyIndex, cipher, pairwise);
}

// The key bytes come from the adapter's SharedKey record for keyIndex, not from the unnamed
// pointer, and bssIndex selects just the destination slot. The two MIC pointers are tested for
// null but not read: they decide whether the record's MIC keys are added.
void AsicAddSharedKeyEntryFromTable(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex, UCHAR cipher, const UCHAR*,
                                    const UCHAR* txMic, const UCHAR* rxMic) {
    if (!SharedKeySlotInTable(bssIndex, keyIndex)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "shared key BSS %u index %u refused: outside the table", bssIndex,
                 keyIndex);
        return;
    }
    const CipherKey& key = pAd->Security.Cfg.SharedKey[keyIndex];
    UCHAR entry[KEY_ENTRY_BYTES];
    USHORT length = 0;
    for (ULONG i = 0; i < KEY_ENTRY_KEY_BYTES; ++i) entry[length++] = key.Key[i];
    if (txMic != nullptr)
        for (ULONG i = 0; i < KEY_ENTRY_MIC_BYTES; ++i) entry[length++] = key.TxMic[i];
    if (rxMic != nullptr)
        for (ULONG i = 0; i < KEY_ENTRY_MIC_BYTES; ++i) entry[length++] = key.RxMic[i];

    const USHORT address = SharedKeyAddress(pAd, bssIndex, keyIndex);
    // During a roam the whole entry goes in one vendor transfer.
    if (RoamingInProgressRead(pAd->Usb.Regs) == 1)
        QXUSBMultiWriteBlock(pAd, address, entry, length);
    else
        QXUSBMultiWrite(pAd, address, entry, length);
    // The stack copy holds key material, so it is wiped once the write has returned.
    NdisZeroMemory(entry, sizeof(entry));

    // The whole attribute word of WCID 0 is replaced: apart from the cipher field its bits become
    // 0.
    QXUSBWriteMACRegister(pAd, WcidAttributeAddress(pAd, 0), AttributeCipherOf(cipher) << WCID_ATTR_CIPHER_SHIFT);
    SetSharedKeyModeNibble(pAd, bssIndex, keyIndex, cipher);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "shared key installed: BSS %u index %u cipher %u MIC keys %u/%u",
             bssIndex, keyIndex, cipher, txMic != nullptr, rxMic != nullptr);
}

// Removal works through the mode nibble alone, set to CIPHER_NONE; the key and MIC bytes in the
// table are not rewritten.
void AsicRemoveSharedKeyEntry(QXMPAdapter* pAd, UCHAR bssIndex, UCHAR keyIndex) {
    if (!SharedKeySlotInTable(bssIndex, keyIndex)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "shared key BSS %u index %u outside the table: not removed", bssIndex,
                 keyIndex);
        return;
    }
    SetSharedKeyModeNibble(pAd, bssIndex, keyIndex, CIPHER_NONE);
}
