/*
 * Derives what the access point advertises from the station table. ApUpdateCapabilityAndErp folds
 * the associated stations into an ERP byte and a slot-time choice, then writes the shared fields
 * and the registers that follow from them. ApUpdateHtOperationMode does the like for the HT
 * operation word, from flags already gathered in the table. An ERP byte or HT word that differs
 * from its starting value sets BeaconDirty, so an unchanged mix costs no beacon rebuild. The other
 * two functions only read this state for their callers.
 */
#include "driver/ap/ap_protection.h"

#include "driver/core/up_time.h"
#include "driver/include/byte_order.h"
#include "driver/include/adapter.h"
#include "driver/include/ht_elements.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_mode.h"
#include "driver/include/trace_flags.h"
#include "driver/radio/mac_setters.h"
#include "driver/rate/protection.h"

namespace {

constexpr UCHAR CCK_ONLY_RATE_LIMIT = 4;     // MaxSupportedRate below it: an 802.11b station
constexpr ULONG PROTECT_REG_MASK_LEGACY = 2;
constexpr ULONG BG_PROTECTION_AUTO = 0;
constexpr ULONG BG_PROTECTION_ON = 1;
constexpr ULONG HT_WIDTH_40 = 1;

// A valid entry may still be in the middle of joining; it must not change what is advertised until
// it is associated.
bool AssociatedClient(const MacTableEntry& e) { return e.ValidAsClient != 0 && e.Sst == SST_ASSOC; }

}  // namespace

void ApUpdateCapabilityAndErp(QXMPAdapter* pAd) {
    ApProtection& prot = pAd->Ap.Protection;
    const UCHAR before = prot.ErpIeContent.Read();
    // The configured slot is the upper limit: the stations below can only take the short slot
    // away.
    bool shortSlot = pAd->Ap.Thread.SlotByte != 0;
    UCHAR erp = 0;
    if (pAd->Sta.Cfg.PhyMode == PHYMODE_B) return;

    // The station mix, read under the table's lock (stations come and go meanwhile).
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    for (const MacTableEntry& e : pAd->Ap.MacTab.Content) {
        if (!AssociatedClient(e)) continue;
        if (e.MaxSupportedRate < CCK_ONLY_RATE_LIMIT) {
            shortSlot = false;
            erp |= ERP_NON_ERP_PRESENT;
        }
        if ((e.CapabilityInfo & CAP_INFO_SHORT_SLOT) == 0) shortSlot = false;
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);

    const ULONG mode = pAd->Ap.Thread.PeerBeaconSetting;
    if (mode == BG_PROTECTION_AUTO) {
        // One associated 802.11b station gives 0x01 | 0x02 = 0x03, stored below as 0x07 with the
        // Barker bit; without one the result is 0, stored as 0x04.
        erp = (erp & ERP_NON_ERP_PRESENT) ? (ERP_NON_ERP_PRESENT | ERP_USE_PROTECTION) : 0;
        // 0: no legacy BSS seen yet.
        const ULONGLONG olbc = prot.LastOlbcDetectTime.Read();
        // A legacy BSS seen at 50000 ms keeps protection on up to 59999 ms; at 60000 the
        // comparison fails.
        if (olbc != 0 && olbc + OLBC_PROTECTION_MS > UpTimeMs()) erp |= ERP_USE_PROTECTION;
    } else if (mode == BG_PROTECTION_ON) {
        erp |= ERP_USE_PROTECTION;
    }

    // The XOR isolates the non-ERP bit, so the protection registers are rewritten only when
    // 802.11b stations appear or are gone, not when the use-protection bit alone changes.
    if ((erp ^ before) & ERP_NON_ERP_PRESENT) {
        const MacTable& table = pAd->Ap.MacTab;
        AsicUpdateProtect(pAd, static_cast<USHORT>(pAd->Ap.HtOperationInfo.Read() & HT_OPERATION_MODE_MASK),
                          PROTECT_REG_MASK_LEGACY, (erp & ERP_NON_ERP_PRESENT) ? FALSE : TRUE, table.AnyStationNonGf);
    }
    prot.ErpIeContent.Write(static_cast<UCHAR>(erp | ERP_BARKER_PREAMBLE));

    USHORT cap = prot.ApCapabilityInfo.Read();
    cap = shortSlot ? static_cast<USHORT>(cap | CAP_INFO_SHORT_SLOT) : static_cast<USHORT>(cap & ~CAP_INFO_SHORT_SLOT);
    cap = pAd->Data.Cfg.TxPreamble == 0 ? static_cast<USHORT>(cap & ~CAP_INFO_SHORT_PREAMBLE)
                                        : static_cast<USHORT>(cap | CAP_INFO_SHORT_PREAMBLE);
    prot.ApCapabilityInfo.Write(cap);
    AsicSetSlotTime(pAd, shortSlot ? TRUE : FALSE);

    if (prot.ErpIeContent.Read() != before) prot.BeaconDirty.Write(1);
}

void ApUpdateHtOperationMode(QXMPAdapter* pAd) {
    if (!PhyModeIsHt(pAd->Sta.Cfg.PhyMode)) return;
    const MacTable& table = pAd->Ap.MacTab;
    const USHORT before = pAd->Ap.HtOperationInfo.Read();
    USHORT info = before;
    // Mode 2 is entered only from mode 0 and only while the access point itself is set to 40 MHz,
    // so a stronger mode is not lowered here.
    if ((info & HT_OPERATION_MODE_MASK) == 0 && table.AnyStation20Only && (pAd->Oid.HtSettingWord & 3) == HT_WIDTH_40)
        info = static_cast<USHORT>((info & ~HT_OPERATION_MODE_MASK) | HT_PROTECTION_20MHZ);
    // Mode 3 has both mode bits set, so the OR wins over whatever stood there: 2 | 3 = 3.
    if (table.AnyStationIsLegacy) info |= HT_PROTECTION_NON_HT_MIXED;
    info = table.AnyStationNonGf ? static_cast<USHORT>(info | HT_OP_NON_GF_PRESENT)
                                 : static_cast<USHORT>(info & ~HT_OP_NON_GF_PRESENT);
    pAd->Ap.HtOperationInfo.Write(info);
    if (info != before) pAd->Ap.Protection.BeaconDirty.Write(1);
}

void ApHtOperationBody(QXMPAdapter* pAd, UCHAR body[HT_OPERATION_IE_LEN]) {
    NdisMoveMemory(body, pAd->Mlme.Cfg.HtOperation, HT_OPERATION_IE_LEN);
    // Must follow the copy, which would otherwise put the own body's word back over the current
    // one.
    PutLe16(body + HT_OPERATION_MODE_BYTE, pAd->Ap.HtOperationInfo.Read());
}

BOOLEAN ApCheckAllEntriesCapBit(QXMPAdapter* pAd) {
    bool any = false;
    bool all = true;
    NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
    // The scan starts at 1, leaving out entry 0, and stops at the first station without the bit.
    // `any` keeps an empty table from counting as agreement.
    for (ULONG i = 1; i < MAX_MAC_TABLE_ENTRIES && all; ++i) {
        const MacTableEntry& e = pAd->Ap.MacTab.Content[i];
        if (e.ValidAsClient == 0) continue;
        all = (e.HtCapability.ExtHtCapInfo & HT_EXT_CAP_RD_RESPONDER) != 0;
        any = true;
    }
    NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
    return any && all ? TRUE : FALSE;
}
