// The raw key-entry writer behind the vendor key-entry request: key and MIC bytes of given
// lengths, an optional 16-byte IV and an attribute word composed from the request's bytes.
#include "driver/radio/key_tables.h"

#include "driver/include/adapter.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/key_table_layout.h"
#include "driver/usb/register_access.h"

namespace {

constexpr UCHAR RAW_SHARED_KEY_MODE = 8;       // mode nibble of BSS 0, key 0 for a shared entry
constexpr ULONG RAW_ATTR_MID_SHIFT = 15;
constexpr ULONG RAW_ATTR_HIGH_SHIFT = 24;
constexpr ULONG RAW_ATTR_PAIRWISE_BIT = 0x400;
constexpr ULONG BLOCK_WRITE_UNIT = 4;          // the widest unit a block write is rounded up to

// Why an entry cannot be written as asked, or null.
const char* RefusalOf(QXMPAdapter* pAd, USHORT wcid, const UCHAR* key, UCHAR keyLength, const UCHAR* mic,
                      UCHAR micLength, const UCHAR* iv, UCHAR ivLength) {
    if (ULONG(keyLength) + micLength > KEY_ENTRY_BYTES) return "key and MIC exceed the 32-byte entry";
    if ((keyLength != 0 && key == nullptr) || (micLength != 0 && mic == nullptr) ||
        (ivLength == LONG_IV_BYTES && iv == nullptr))
        return "bytes missing";
    if (!WcidInTable(wcid) || wcid >= RxWcidTableEntries(pAd)) return "WCID outside the tables";
    // On the legacy map the second IV half lies in the beacon memory.
    if (ivLength == LONG_IV_BYTES && MacMapKindOf(pAd) == MAC_MAP_LEGACY) return "16-byte IV on the legacy map";
    return nullptr;
}

}  // namespace

void AsicAddKeyEntry(QXMPAdapter* pAd, USHORT wcid, const UCHAR* key, UCHAR keyLength, const UCHAR* mic,
                     UCHAR micLength, const UCHAR* iv, UCHAR ivLength, UCHAR attributeHigh, UCHAR attributeMid,
                     UCHAR pairwise) {
    if (const char* why = RefusalOf(pAd, wcid, key, keyLength, mic, micLength, iv, ivLength)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "key entry for WCID %u (key %u, MIC %u, IV %u bytes) refused: %s", wcid,
                 keyLength, micLength, ivLength, why);
        return;
    }
    // Key and MIC are laid out in one image so that the MIC's block write starts on a word:
    // block writes are rounded up to whole units, and a MIC write from an odd offset would
    // reach past the 32-byte entry.
    UCHAR image[KEY_ENTRY_BYTES] = {};
    for (ULONG i = 0; i < keyLength; ++i) image[i] = key[i];
    for (ULONG i = 0; i < micLength; ++i) image[keyLength + i] = mic[i];
    const USHORT entry = pairwise ? PairwiseKeyAddress(pAd, wcid) : SharedKeyAddress(pAd, 0, 0);
    if (keyLength != 0) QXUSBMultiWrite(pAd, entry, image, keyLength);
    if (micLength != 0) {
        const ULONG from = keyLength & ~(BLOCK_WRITE_UNIT - 1);
        QXUSBMultiWrite(pAd, static_cast<USHORT>(entry + from), image + from,
                        static_cast<USHORT>(keyLength + micLength - from));
    }
    NdisZeroMemory(image, sizeof(image));
    if (!pairwise) SetSharedKeyModeNibble(pAd, 0, 0, RAW_SHARED_KEY_MODE);

    if (ivLength == LONG_IV_BYTES) {
        QXUSBMultiWrite(pAd, IvEivAddress(pAd, wcid), iv, IV_EIV_ENTRY_BYTES);
        QXUSBMultiWrite(pAd, IvSecondHalfAddress(pAd, wcid), iv + IV_EIV_ENTRY_BYTES, IV_SECOND_HALF_BYTES);
    }

    ULONG attribute = static_cast<ULONG>(attributeMid) << RAW_ATTR_MID_SHIFT |
                      static_cast<ULONG>(attributeHigh) << RAW_ATTR_HIGH_SHIFT;
    if (pairwise) attribute |= RAW_ATTR_PAIRWISE_BIT | pairwise;
    QXUSBWriteMACRegister(pAd, WcidAttributeAddress(pAd, wcid), attribute);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_USB, "key entry written: WCID %u key %u MIC %u IV %u pairwise %u", wcid,
             keyLength, micLength, ivLength, pairwise);
}
