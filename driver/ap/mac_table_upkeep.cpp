/*
 * Walks the peer table's station entries in one pass and gathers what the whole set allows. The
 * station flags are zeroed first and raised again entry by entry, so a departed station stops
 * counting without separate bookkeeping. Idle and aged-out entries are deleted inside the walk.
 * The smallest A-MPDU factor and the stream check, kept in locals, then feed the transmit window
 * limit and the MAX_LEN_CFG value after the loop. Idle limits count calls of the pass, not time,
 * so their length follows the caller's period.
 */
#include "driver/ap/mac_table_upkeep.h"

#include "driver/data/tx_wait_queue.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_group.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/newgen/rx_agc_vga.h"
#include "driver/peer/mac_table.h"
#include "driver/ap/ap_event_log.h"
#include "driver/pending/ext.h"
#include "driver/pending/p2p.h"
#include "driver/rate/protection.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG UNASSOCIATED_IDLE_LIMIT = 5;        // passes without traffic before an unassociated entry goes
constexpr ULONG PS_QUEUE_IDLE_LIMIT = 2;            // a dozing station's queue goes at the 3rd pass
constexpr ULONG MCAST_PS_QUEUE_IDLE_LIMIT = 1;      // the group queue goes at the 2nd pass
constexpr UCHAR P2P_USER_COMMAND_LIMIT = 32;        // user commands at or above it hold the power-save queues
constexpr ULONG MAX_LEN_CFG_PEER_WIDE = 0x3E0FFF;   // E1B3, E1D9 and the E1F6 class
constexpr ULONG MAX_LEN_CFG_PEER_OTHER = 0x0E0FFF;
constexpr ULONG MAX_LEN_CFG_FACTOR_SHIFT = 12;
constexpr UCHAR HT_AMPDU_FACTOR_MASK = 0x3;
constexpr ULONG THREE_TX_PATHS = 3;
// Transmit block-ack window limits by chip.
constexpr UCHAR BA_WINDOW_C8F1_THREE_STREAMS = 31;
constexpr UCHAR BA_WINDOW_E1F6_CLASS = 48;
constexpr UCHAR BA_WINDOW_JX4X = 30;
constexpr UCHAR BA_WINDOW_C3D1 = 7;
constexpr UCHAR BA_WINDOW_OTHER = 14;

constexpr ULONG NSS_THREE_STREAMS = 2;

bool IsJx4x(const QXMPAdapter* pAd) { return CHIP_ID_OF(pAd) == CHIP_ID_E1B3 || CHIP_ID_OF(pAd) == CHIP_ID_E1D9; }

// The bitmap is two 32-bit words, and the AID picks word and bit: AID 37 gives word 1, bit 5. AID
// 0, the group traffic bit, is word 0, bit 0.
void ClearTimSlot(QXMPAdapter* pAd, USHORT aid) {
    pAd->Ap.Cfg.TimBitmap[aid / 32 % 2].And(~(1u << (aid % 32)));
}

// The first matching test wins. A C8F1 gets 31 only with three transmit paths, three-stream
// stations throughout and a smallest factor of 3; if one of these fails it goes on to the later
// tests. With an empty table allThreeStreams stays true, so the stations do not hold the limit
// down.
UCHAR TxBaWindowLimit(const QXMPAdapter* pAd, bool allThreeStreams, UCHAR minAmpduFactor) {
    const ULONG txPaths = (pAd->Chip.EepromSettings.AntennaWord & ANTENNA_TX_PATH_MASK) >> ANTENNA_TX_PATH_SHIFT;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C8F1 && txPaths == THREE_TX_PATHS && allThreeStreams && minAmpduFactor == 3)
        return BA_WINDOW_C8F1_THREE_STREAMS;
    if (IS_E1F6_CLASS_CHIP(pAd)) return BA_WINDOW_E1F6_CLASS;
    if (IsJx4x(pAd)) return BA_WINDOW_JX4X;
    if (CHIP_ID_OF(pAd) == CHIP_ID_C3D1) return BA_WINDOW_C3D1;
    return BA_WINDOW_OTHER;
}

}  // namespace

void MacTableMaintenance(QXMPAdapter* pAd) {
    MacTable& table = pAd->Ap.MacTab;
    // Starting from the driver's own factor (0 to 3) means stations can only lower the result,
    // never raise it above what this side supports.
    UCHAR minAmpduFactor = pAd->Mlme.Cfg.OwnHtCapability.AmpduParams & HT_AMPDU_FACTOR_MASK;
    bool allThreeStreams = true;
    MacTableEntry* strongest = nullptr;
    bool ignoreBaTimeout = false;
    bool anyDozing = false;
    table.AnyStationIsLegacy = 0;
    table.AnyStationNonGf = 0;
    table.AnyStation20Only = 0;
    table.AnyStationForceProtect = 0;
    table.AnyStationBaOriginator = 0;

    for (ULONG i = MAC_TABLE_AP_FIRST_WCID; i < MAX_MAC_TABLE_ENTRIES; ++i) {
        MacTableEntry& entry = table.Content[i];
        if (entry.ValidAsClient == 0) continue;
        if (entry.IgnoreBaTimeout) ignoreBaTimeout = true;
        ++entry.NoDataIdleCount;
        if (entry.TxBaBitmap != 0) table.AnyStationBaOriginator = 1;

        if (entry.Sst != SST_ASSOC && entry.NoDataIdleCount >= UNASSOCIATED_IDLE_LIMIT) {
            // The address is copied out first, because a pointer to entry.Addr would point into
            // the entry that the delete call removes.
            UCHAR addr[MAC_ADDR_LEN];
            NdisMoveMemory(addr, entry.Addr, MAC_ADDR_LEN);
            MacTableDeleteEntry(pAd, static_cast<USHORT>(i), addr);
            continue;
        }

        if (entry.PsMode.Read() == PWR_SAVE) anyDozing = true;
        if (READ_PHY_CFG_BW(pAd, &entry.HTPhyMode) == PHY_BW_20) table.AnyStation20Only = 1;
        const ULONG mode = READ_PHY_CFG_MODE(pAd, &entry.HTPhyMode);
        // CCK and OFDM stations raise both flags: they are legacy and also not greenfield. An HT
        // station in another mode raises only the non-greenfield one.
        if (mode != PHYCFG_MODE_HTGF) table.AnyStationNonGf = 1;
        if (mode == PHYCFG_MODE_CCK || mode == PHYCFG_MODE_OFDM) table.AnyStationIsLegacy = 1;
        if (entry.MaxRAmpduFactor < minAmpduFactor) minAmpduFactor = entry.MaxRAmpduFactor;

        if (entry.ForceProtection) {
            table.AnyStationForceProtect = 1;
            if (!pAd->Chip.Asic.RxCounters.HtProtectionOn)
                AsicUpdateProtect(pAd, PROTECT_MODE_FORCED, PROTECT_REGISTER_MASK, FALSE, table.AnyStationNonGf);
        }

        // An age-out time of 0 turns ageing off. Otherwise the group leave and the event log come
        // before the delete, as P2pClientLeaveGroup is still handed the entry itself.
        const ULONG ageOut = pAd->Ap.Cfg.AgeOutTime.Read();
        if (ageOut != 0 && entry.NoDataIdleCount >= ageOut) {
            UCHAR addr[MAC_ADDR_LEN];
            NdisMoveMemory(addr, entry.Addr, MAC_ADDR_LEN);
            if (pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP) P2pClientLeaveGroup(pAd, &entry, addr);
            ApLogWirelessEvent(pAd, addr, AP_EVENT_AGEOUT);
            MacTableDeleteEntry(pAd, entry.Aid, addr);
            continue;
        }

        if (entry.PsQueue.Head != nullptr && pAd->P2p.Ctl.LastUserCommand < P2P_USER_COMMAND_LIMIT) {
            if (++entry.PsQIdleCount > PS_QUEUE_IDLE_LIMIT) {
                NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
                ApFlushPacketQueue(pAd, &entry.PsQueue);
                NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
                entry.PsQIdleCount = 0;
                // The TIM bit goes once the queue is empty, so the beacon stops announcing frames
                // that no longer exist.
                ClearTimSlot(pAd, entry.Aid);
            }
        } else {
            // The count restarts both when the queue is empty and while a user command holds it,
            // so a queue released from such a hold again gets its full passes before the flush.
            entry.PsQIdleCount = 0;
        }

        if (pAd->Ext.WmmCapable && pAd->Ext.ApsdCapable && pAd->P2p.P2pRole == P2P_ROLE_GO)
            UAPSDPeriodicCheck(pAd, &entry);
        if (READ_PHY_CFG_NSS(pAd, &entry.MaxHTPhyMode) != NSS_THREE_STREAMS) allThreeStreams = false;
        // RSSI is compared as unsigned bytes: -40 becomes 216 and -70 becomes 186, so the stronger
        // signal wins, while 0 ranks below each negative reading. Removed entries have left
        // through continue before this point, so the pointer kept is to a surviving station.
        if (IsJx4x(pAd) && (strongest == nullptr || static_cast<UCHAR>(entry.LastRssi) >
                                                         static_cast<UCHAR>(strongest->LastRssi)))
            strongest = &entry;
    }

    // Collected in a local and written once, so a reader does not see the flag drop to 0 in the
    // middle of a pass.
    table.AnyStationInPsm.Write(anyDozing ? 1 : 0);
    pAd->Mlme.Cfg.MaxTxBaWindow = TxBaWindowLimit(pAd, allThreeStreams, minAmpduFactor);

    const bool newer = IsJx4x(pAd) || IS_E1F6_CLASS_CHIP(pAd);
    // The factor lands in bits 12-13, which both base values leave clear: factor 3 gives 0x3E3FFF
    // on the newer chips and 0x0E3FFF on the others.
    const ULONG maxLen = static_cast<ULONG>(minAmpduFactor) << MAX_LEN_CFG_FACTOR_SHIFT |
                         (newer ? MAX_LEN_CFG_PEER_WIDE : MAX_LEN_CFG_PEER_OTHER);
    // The last written value is remembered, so the USB register write happens only when the
    // station mix changes it.
    if (maxLen != pAd->Ap.MaxLenCfg) {
        QXUSBWriteMACRegister(pAd, MAC_REG_MAX_LEN_CFG, maxLen);
        pAd->Ap.MaxLenCfg = maxLen;
    }
    pAd->Ap.AnyStationIgnoreBaTimeout = ignoreBaTimeout ? 1 : 0;

    if (table.McastPsQueue.Head != nullptr) {
        if (++table.McastPsQueueIdleCount > MCAST_PS_QUEUE_IDLE_LIMIT) {
            NdisAcquireSpinLock(&pAd->Locks.MacTableLock);
            ApFlushPacketQueue(pAd, &table.McastPsQueue);
            NdisReleaseSpinLock(&pAd->Locks.MacTableLock);
            table.McastPsQueueIdleCount = 0;
            ClearTimSlot(pAd, 0);   // no group frame is held any more
        }
    } else {
        table.McastPsQueueIdleCount = 0;
    }

    // Null when no station is left, and on chips other than E1B3 and E1D9, because the walk picks
    // a candidate only there.
    if (strongest != nullptr) DynamicChannelSmoothing(pAd, strongest->LastRssi);
}
