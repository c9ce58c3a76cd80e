// The receive WCID table, the WCID attribute words and the per-WCID IV/EIV entries.
#include "driver/radio/key_tables.h"

#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/mac_regs.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/key_table_layout.h"
#include "driver/usb/register_access.h"

// The six address bytes go out as two little-endian words: bytes 0 to 3 at the entry's address,
// bytes 4 and 5 in the low half of the next register, whose upper half becomes zero. Between the
// two writes the entry mixes the old and the new address.
void AsicUpdateRxWcidTable(QXMPAdapter* pAd, USHORT wcid, const UCHAR address[6]) {
    if (wcid >= RxWcidTableEntries(pAd)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "receive WCID %u outside the table of %u: not written", wcid,
                 RxWcidTableEntries(pAd));
        return;
    }
    const USHORT reg = RxWcidEntryAddress(wcid);
    QXUSBWriteMACRegister(pAd, reg, GetLe32(address));
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(reg + 4), GetLe16(address + 4));
}

void AsicUpdateWcidAttribute(QXMPAdapter* pAd, USHORT wcid, UCHAR bssIndex, UCHAR cipher, UCHAR pairwiseTable) {
    if (!WcidInTable(wcid) || bssIndex >= SHARED_KEY_BSS_COUNT) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "WCID attribute %u (BSS %u) outside the tables: not written", wcid,
                 bssIndex);
        return;
    }
    // Under this rule the caller's cipher and table choice are dropped, so it has to run before
    // the attribute word is put together.
    if (Sms4RuleApplies(pAd)) {
        pairwiseTable = 1;
        cipher = CIPHER_NONE;
    }
    const ULONG attribute = static_cast<ULONG>(bssIndex) << WCID_ATTR_BSS_SHIFT |
                            AttributeCipherOf(cipher) << WCID_ATTR_CIPHER_SHIFT |
                            (pairwiseTable & WCID_ATTR_PAIRWISE_TABLE);
    QXUSBWriteMACRegister(pAd, WcidAttributeAddress(pAd, wcid), attribute);
}

// The IV sits in the entry's first word and the EIV four bytes above it, the layout
// AsicReadWcidIvEiv relies on.
void AsicUpdateWcidIvEiv(QXMPAdapter* pAd, USHORT wcid, ULONG iv, ULONG eiv) {
    if (!WcidInTable(wcid)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "IV of WCID %u outside the table: not written", wcid);
        return;
    }
    const USHORT reg = IvEivAddress(pAd, wcid);
    QXUSBWriteMACRegister(pAd, reg, iv);
    QXUSBWriteMACRegister(pAd, static_cast<USHORT>(reg + 4), eiv);
}

// TRUE needs both reads to succeed; a failed IV read skips the EIV. For a WCID outside the table
// neither output is written, so use them only after TRUE.
BOOLEAN AsicReadWcidIvEiv(QXMPAdapter* pAd, USHORT wcid, ULONG* iv, ULONG* eiv) {
    if (!WcidInTable(wcid)) return FALSE;
    const USHORT reg = IvEivAddress(pAd, wcid);
    return NT_SUCCESS(QXUSBReadMACRegister(pAd, reg, iv)) &&
                   NT_SUCCESS(QXUSBReadMACRegister(pAd, static_cast<USHORT>(reg + 4), eiv))
               ? TRUE
               : FALSE;
}

void AsicRemoveWcidAttribute(QXMPAdapter* pAd, USHORT wcid) {
    if (!WcidInTable(wcid)) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_USB, "WCID attribute %u outside the table: not removed", wcid);
        return;
    }
    // Only the attribute word changes; the address and IV entries of this WCID stay as they are.
    QXUSBWriteMACRegister(pAd, WcidAttributeAddress(pAd, wcid), WCID_ATTR_REMOVED);
}

void AsicNopHook(QXMPAdapter*, UCHAR) {}
