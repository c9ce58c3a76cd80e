/*
 * Takes the radio down and brings it up again, carrying one connection across the gap. Radio off
 * copies the BSSID and SSID, leaves the network, drops the link, trims the scan table to the entry
 * matching the copy and powers the chip down. Radio on powers and programs the chip, restarts
 * reception and tunes the channel before it looks at that entry. The two halves share
 * StaPeriodic.RadioOffDisconnect, set when a network was left, and slot 0 of the scan table, which
 * the trim fills and the reconnection reads.
 */
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/radio_onoff.h"

#include <algorithm>

#include "driver/chip/asic_init.h"
#include "driver/chip/led.h"
#include "driver/chip/radio_power.h"
#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/core/mlme_messages.h"
#include "driver/core/mlme_queue.h"
#include "driver/core/qxmp_alloc.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/null_frame.h"
#include "driver/include/adapter.h"
#include "driver/include/chip_id.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/mlme_block.h"
#include "driver/newgen/radio_power_e1f6.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/radio/channel_switch.h"
#include "driver/sta/auth/assoc_machine.h"
#include "driver/sta/auth/auth_machine.h"
#include "driver/sta/connect/mlme_requests.h"
#include "driver/sta/link/link_down.h"
#include "driver/sta/scan/bss_table.h"
#include "driver/sta/upkeep/upkeep.h"
#include "driver/usb/bulk_in.h"
#include "driver/usb/mailbox.h"
#include "driver/usb/mcu.h"
#include "driver/usb/register_access.h"

namespace {

constexpr USHORT ANTENNA_DIVERSITY_SHIFT = 11;   // NIC configuration word, bits 11-12
constexpr USHORT ANTENNA_DIVERSITY_MASK = 0x3;

// Leaves the network the station is in: a disassociation on an infrastructure link, a
// deauthentication of every peer in an ad hoc network. The requests are handed to the
// actions directly, not through the MLME queue.
void LeaveNetwork(QXMPAdapter* pAd) {
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    if ((op & LINK_BITS) == 0) return;
    MlmeQueueElem* elem = nullptr;
    // When this allocation fails RadioOffDisconnect is not written here, so this radio off
    // requests no reconnection; MlmeRadioOff still takes the link down itself.
    if (QXMPAllocTyped(&elem, sizeof(MlmeQueueElem), QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_MLME, "radio off: no request element, the network is not told");
        return;
    }
    NdisZeroMemory(elem, sizeof(*elem));
    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    if (op & OP_STATUS_INFRA_ON) {
        elem->Machine = MACHINE_ASSOC;
        elem->MsgType = ASSOC_MSG_MLME_DISASSOC_REQ;
        elem->MsgLen = MLME_DISASSOC_REQ_LEN;
        DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem->Msg), pAd->Sta.Bssid.Snapshot().data(), REASON_DISASSOC_STA_LEAVING);
        // Marks a dropped connection: TrimBssTable keeps the BSS entry because of it, and
        // MlmeRadioOn reconnects and then clears it.
        s.RadioOffDisconnect.Write(1);
        MlmeDisassocReqAction(pAd, elem);
        // The action has run directly on this thread; the half second lets the disassociation go
        // out before MlmeRadioOff sets the radio-off flag and powers the chip down.
        NdisMSleep(RADIO_OFF_DISASSOC_WAIT_US);
    } else {
        s.RadioOffDisconnect.Write(1);
        // Entry 0 is the multicast destination, not a peer, so the walk starts at 1. Size is read
        // again on each pass, which ends the walk as soon as the table is empty.
        MacTable& table = pAd->Ap.MacTab;
        // Without the table lock: the command thread is the only one deleting entries here.
        for (ULONG wcid = 1; wcid < MAX_MAC_TABLE_ENTRIES && table.Size.Read() != 0; ++wcid) {
            const MacTableEntry& entry = table.Content[wcid];
            if (!entry.ValidAsClient) continue;
            // One element serves all peers, so it is zeroed before each request to keep the
            // previous peer's data out.
            NdisZeroMemory(elem, sizeof(*elem));
            elem->MsgLen = MLME_DISASSOC_REQ_LEN;
            DisassocParmFill(pAd, reinterpret_cast<MlmeDisassocReq*>(elem->Msg), entry.Addr, REASON_DEAUTH_LEAVING);
            MlmeDeauthReqAction(pAd, elem);
        }
    }
    QXMPFreeMemory(&elem, sizeof(MlmeQueueElem));
}

// The connection radio off started from; link down clears the live copies before the scan
// table is trimmed.
struct CurrentBss {
    UCHAR Bssid[MAC_ADDR_LEN];
    UCHAR Ssid[MAX_SSID_LEN];
    UCHAR SsidLen;
};

// Keeps only the current connection's entry in the scan table (when asked to, or when radio
// off dropped a connection), else empties the table and the BSS element store.
void TrimBssTable(QXMPAdapter* pAd, const CurrentBss& current, BssEntry* scratch) {
    BssTable& table = pAd->Mlme.ScanTab;
    const bool keep = (table.BssNr.Read() != 0 && pAd->Mlme.StaPeriodic.KeepBssEntryOnRadioOff == 1) ||
                      pAd->Mlme.StaPeriodic.RadioOffDisconnect.Read() == 1;
    if (!keep) {
        BssTableInit(&table);
        BssIEStoreReset(pAd);
        return;
    }
    if (scratch == nullptr) return;  // no room for the copy: the table stays as it is
    const ULONG index =
        BssTableSearchWithSsid(&table, current.Bssid, current.Ssid, current.SsidLen, pAd->Sta.Cfg.Channel.Read());
    if (index == BSS_NOT_FOUND) {
        BssTableInit(&table);
        return;
    }
    // The entry goes through scratch because BssTableInit resets the table it lies in. A match at
    // index 5, for example, ends up in slot 0 with BssNr 1, and slot 0 is where MlmeRadioOn takes
    // the SSID from.
    NdisMoveMemory(scratch, &table.Entry[index], sizeof(BssEntry));
    BssTableInit(&table);
    NdisMoveMemory(&table.Entry[0], scratch, sizeof(BssEntry));
    table.BssNr.Write(1);
}

void ChipPowerOn(QXMPAdapter* pAd) {
    switch (CHIP_GROUP_OF(pAd)) {
    case CHIP_GROUP_LEGACY:
        AsicSendCommandToMcu(pAd, MCU_MB_WAKEUP, MCU_TOKEN_ANY, MCU_WAKEUP_ARG0, MCU_WAKEUP_ARG1);
        break;
    case CHIP_GROUP_E1F6:
        SetRadioOnOffE1F6(pAd, 1);
        LoadCROperationE1F6(pAd, LOAD_CR_RADIO_ON);
        break;
    default:
        SendPowerOperationCMDToVorn(pAd, MCU_POWER_RADIO_ON, 0);
        break;
    }
}

// D4B8, D4BC, D6BC: the EEPROM's antenna-diversity choice sets the baseband antenna switch.
void RestoreAntennaSwitch(QXMPAdapter* pAd) {
    const USHORT id = CHIP_ID_OF(pAd);
    if (id != CHIP_ID_D4B8 && id != CHIP_ID_D4BC && id != CHIP_ID_D6BC) return;
    // Worked example: 0x1000 >> 11 is 2, which sets the switch bit, and 0x1800 >> 11 is 3, which
    // clears it. Modes 0 and 1 leave the register as it is.
    const USHORT mode = (pAd->Chip.EepromSettings.NicConfig1Clean >> ANTENNA_DIVERSITY_SHIFT) & ANTENNA_DIVERSITY_MASK;
    if (mode != 2 && mode != 3) return;
    UCHAR value = 0;
    QXUSBReadBBPRegister(pAd, BBP_ANTENNA_SWITCH, &value);
    value = mode == 2 ? value | BBP_ANTENNA_SWITCH_BIT : value & ~BBP_ANTENNA_SWITCH_BIT;
    QXUSBWriteBBPRegister(pAd, BBP_ANTENNA_SWITCH, value);
}

}  // namespace

void MlmeRadioOff(QXMPAdapter* pAd) {
    BssEntry* scratch = nullptr;
    // Allocated before anything is torn down; a failure costs only the trimming to one entry, and
    // radio off goes on.
    if (QXMPAllocTyped(&scratch, sizeof(BssEntry), QX_TAG_DRIVER) != NDIS_STATUS_SUCCESS)
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "radio off: no scratch entry, the scan table is kept as it is");
    CurrentBss current;
    pAd->Sta.Bssid.CopyTo(current.Bssid);
    // The length is capped so that the copy below cannot overrun current.Ssid.
    current.SsidLen = std::min<UCHAR>(pAd->Sta.MlmeAux.SsidLen, MAX_SSID_LEN);
    NdisMoveMemory(current.Ssid, pAd->Sta.MlmeAux.Ssid, current.SsidLen);

    if ((pAd->Chip.EepromSettings.LedMode & LED_MODE_BITS) == LED_MODE_OID) {
        ULONG led = LED_OID_RADIO_OFF;
        QXUSBEnqueueCmdFromNdis(pAd, OID_QX_LED, 1, &led, sizeof(led));
    }
    NdisZeroMemory(&pAd->Security.Pmkids, sizeof(pAd->Security.Pmkids));

    // With the device gone there is nobody to send to, so the network is not told; the software
    // side is still taken down below.
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_NIC_NOT_EXIST)) LeaveNetwork(pAd);
    QXMPSetFlag(pAd, ADAPTER_FLAG_RADIO_OFF);
    if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) {
        P2pDisable(pAd);
        pAd->P2p.P2pDiscoveryState = P2P_DISABLE;
    }
    // The status is read afresh, since leaving the network may already have brought the link down.
    if (pAd->Mlme.OpStatusFlags.Read() & LINK_BITS) LinkDown(pAd, 0);
    NdisMSleep(RADIO_SWITCH_SETTLE_US);
    QXMPSetLED(pAd, LED_RADIO_OFF);

    TrimBssTable(pAd, current, scratch);
    // ADAPTER_FLAG_IDLE_RADIO_OFF means the chip is already powered down, so it is not powered
    // down a second time.
    if (!QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF)) AsicRadioOff(pAd);
    QXMPFreeMemory(&scratch, sizeof(BssEntry));
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "radio off");
}

void MlmeRadioOn(QXMPAdapter* pAd) {
    QXUSBCleanUpMgmtRing(pAd);
    // Power comes first and gets 10 ms to settle, because the register set-up that follows needs a
    // running chip. Both radio-off flags are cleared only after the MAC and RF are on again, and
    // before the receive requests are posted.
    ChipPowerOn(pAd);
    NdisMSleep(RADIO_SWITCH_SETTLE_US);
    NICReinitAsicAfterRadioOn(pAd);
    QXMPEnableRxTx(pAd);
    AsicRFOn(pAd);
    QXMPClearFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF);
    QXMPClearFlag(pAd, ADAPTER_FLAG_RADIO_OFF);

    const ULONG requests = pAd->Usb.BulkIn.BulkInQueueDepth;
    for (ULONG i = 0; i < requests; ++i) QXUSBBulkReceive(pAd);
    QXMPSetLED(pAd, LED_RADIO_ON);

    BbSetTxRxBwCtrl(pAd, 0);
    AsicSwitchChannel(pAd, pAd->Sta.Cfg.Channel.Read(), 0);
    QXMPSendNullFrame(pAd, pAd->Rate.Cfg.TxRate, pAd->Mlme.Psm.Read() == 1 ? 1 : 0);

    StaPeriodicState& s = pAd->Mlme.StaPeriodic;
    if (s.RadioOffDisconnect.Read() == 1) {
        const BssEntry& kept = pAd->Mlme.ScanTab.Entry[0];
        StaSettings& cfg = pAd->Sta.Cfg;
        cfg.AutoReconnectSsidLen = kept.SsidLen <= MAX_SSID_LEN ? kept.SsidLen : MAX_SSID_LEN;
        NdisMoveMemory(cfg.AutoReconnectSsid, kept.Ssid, cfg.AutoReconnectSsidLen);
        MlmeAutoReconnectLastSSID(pAd, 0);
        // Cleared once the reconnection is requested, so a later radio on does not reconnect for a
        // connection this one has already handled.
        s.RadioOffDisconnect.Write(0);
    }
    RestoreAntennaSwitch(pAd);
    QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "radio on");
}
