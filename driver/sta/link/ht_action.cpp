/*
 * Moves the adapter to the channel its own BSS announces, applies peers' width and SM power-save
 * changes to their MAC-table entries, and sends such changes itself. A received announcement
 * passes PeerSpectrumAction, which checks length and element, then PeerChSwAnnFromOwnBss for the
 * sender, then PeerChSwAnnAction, which has PeerChSwAnnSanity vet the channel before it writes the
 * channel settings, switches the bandwidth and updates the entry. PeerHTAction changes the
 * sender's entry alone. The senders take an MLME buffer, fill it through BuildActionFieldFrame and
 * hand it to MiniportMMRequest, after which they no longer touch it.
 */
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/sleep_wakeup.h"
#include "driver/sta/link/ht_action.h"

#include "driver/core/frame_build.h"
#include "driver/core/mlme_pool.h"
#include "driver/data/action_frame.h"
#include "driver/data/mgmt_ring.h"
#include "driver/include/adapter.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/bandwidth_switch.h"
#include "driver/sta/scan/scan_channel_list.h"

namespace {

// Channel Switch Announcement with an optional Secondary Channel Offset element, as received.
constexpr ULONG CSA_ELEMENT_ID = ACTION_FRAME_FIELDS;                  // 37
// Offsets count from the first byte after the action code. The byte at +2, the switch mode, is not
// read; the shortest announcement accepted has five bytes there, and one with a secondary offset
// has eight.
constexpr ULONG CSA_ELEMENT_LEN = CSA_ELEMENT_ID + 1;                   // 3
constexpr ULONG CSA_NEW_CHANNEL = CSA_ELEMENT_ID + 3;
constexpr ULONG CSA_SWITCH_COUNT = CSA_ELEMENT_ID + 4;
constexpr ULONG CSA_OFFSET_ELEMENT_ID = CSA_ELEMENT_ID + 5;             // 62
constexpr ULONG CSA_OFFSET_ELEMENT_LEN = CSA_ELEMENT_ID + 6;            // 1
constexpr ULONG CSA_OFFSET = CSA_ELEMENT_ID + 7;
constexpr UCHAR CSA_BODY_LEN = 3;
constexpr UCHAR OFFSET_BODY_LEN = 1;

// Channel numbers that cannot have a secondary channel on that side.
constexpr UCHAR LAST_CHANNEL_WITH_UPPER_SECONDARY = 7;
constexpr UCHAR FIRST_CHANNEL_WITH_LOWER_SECONDARY = 5;
// The two halves of a pair are four channel numbers apart with the centre midway: primary 6 has
// centre 8 with the secondary above and centre 4 with it below.
constexpr UCHAR SECONDARY_CHANNEL_SPACING = 2;   // centre of a 40 MHz pair from its primary

bool Own40MhzCapable(const QXMPAdapter* pAd) {
    return (pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo & HT_CAP_CHANNEL_WIDTH_40) != 0;
}

}  // namespace

BOOLEAN PeerChSwAnnFromOwnBss(QXMPAdapter* pAd, const MlmeQueueElem* elem) {
    // The length test comes before the address fields are read and the WCID test before Content is
    // indexed, so a short frame or a WCID outside the table gives FALSE without a stray read.
    if (elem->MsgLen < HDR_LEN_3ADDR || elem->Wcid >= MAX_MAC_TABLE_ENTRIES) return FALSE;
    const UCHAR* transmitter = elem->Msg + HDR_ADDR2;
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    const MacTableEntry& entry = pAd->Ap.MacTab.Content[elem->Wcid];
    const ULONG status = pAd->Mlme.OpStatusFlags.Read();
    // Infrastructure is asked first and its answer is final. The ad hoc rule applies only while
    // OP_STATUS_INFRA_ON is clear, and with neither flag set no sender is accepted.
    if (status & OP_STATUS_INFRA_ON)
        return elem->Wcid == STATION_AP_WCID && entry.ValidAsClient != 0 &&
               NdisEqualMemory(transmitter, bssid, MAC_ADDR_LEN) && NdisEqualMemory(entry.Addr, bssid, MAC_ADDR_LEN);
    if (status & OP_STATUS_ADHOC_ON)
        return entry.ValidAsClient != 0 && NdisEqualMemory(entry.Addr, transmitter, MAC_ADDR_LEN) &&
               NdisEqualMemory(elem->Msg + HDR_ADDR3, bssid, MAC_ADDR_LEN);
    return FALSE;
}

void PeerSpectrumAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    const PUCHAR frame = elem->Msg;
    if (elem->MsgLen <= ACTION_FRAME_CODE) return;
    if (frame[ACTION_FRAME_CODE] != SPECTRUM_ACTION_CHANNEL_SWITCH) return;
    // A frame too short for the announcement carries none.
    if (elem->MsgLen <= CSA_SWITCH_COUNT || frame[CSA_ELEMENT_ID] != EID_CHANNEL_SWITCH ||
        frame[CSA_ELEMENT_LEN] != CSA_BODY_LEN) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "channel switch action without its element dropped");
        return;
    }
    // Only complete announcements get this far, so malformed ones do not raise the counter. The
    // sender is judged before the announced channel is looked at.
    if (!PeerChSwAnnFromOwnBss(pAd, elem)) {
        pAd->Mlme.Cfg.ForgedChSwAnnCount.Add(1);
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "channel switch announcement from WCID %u not of the own BSS ignored",
                 elem->Wcid);
        return;
    }
    const UCHAR newChannel = frame[CSA_NEW_CHANNEL];
    const UCHAR count = frame[CSA_SWITCH_COUNT];
    // An HT link follows only announcements that switch at once.
    if (count != 0 && pAd->Sta.StaHtLink != 0) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "channel switch to %u with count %u ignored on an HT link", newChannel,
                 count);
        return;
    }
    // The offset element is optional: when it is absent, cut short or of another length, the
    // announcement counts as a move to 20 MHz and is not dropped.
    const bool offsetPresent = elem->MsgLen > CSA_OFFSET && frame[CSA_OFFSET_ELEMENT_ID] == EID_SECONDARY_CHANNEL_OFFSET &&
                               frame[CSA_OFFSET_ELEMENT_LEN] == OFFSET_BODY_LEN;
    PeerChSwAnnAction(pAd, elem->Wcid, newChannel, offsetPresent ? frame[CSA_OFFSET] : SECONDARY_CHANNEL_NONE);
}

BOOLEAN PeerChSwAnnSanity(QXMPAdapter* pAd, UCHAR wcid, UCHAR newChannel, UCHAR secondaryOffset) {
    // PeerChSwAnnAction indexes the MAC table with this WCID at its end without testing it again.
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return FALSE;
    // Channel 7 with the secondary above passes and 8 does not; 5 with it below passes and 4 does
    // not. The centre the caller computes therefore cannot wrap: the lowest is 5 - 2 = 3. An
    // undefined offset such as 2 is not refused here.
    if (newChannel > LAST_CHANNEL_WITH_UPPER_SECONDARY && secondaryOffset == SECONDARY_CHANNEL_ABOVE) return FALSE;
    if (newChannel < FIRST_CHANNEL_WITH_LOWER_SECONDARY && secondaryOffset == SECONDARY_CHANNEL_BELOW) return FALSE;
    return ChannelIsInList(pAd, newChannel);
}

void PeerChSwAnnAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR newChannel, UCHAR secondaryOffset) {
    if (!PeerChSwAnnSanity(pAd, wcid, newChannel, secondaryOffset)) {
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "channel switch to %u offset %u refused", newChannel, secondaryOffset);
        return;
    }
    StaSettings& cfg = pAd->Sta.Cfg;
    UCHAR& width = pAd->Mlme.Cfg.ChannelWidth;
    if (secondaryOffset == SECONDARY_CHANNEL_NONE) {
        // At 20 MHz the centre is the primary itself, so both channel settings get the same
        // number.
        width = BANDWIDTH_20;
        cfg.Channel.Write(newChannel);
        cfg.CentralChannel = newChannel;
        SwitchBandwidth(pAd, 1, newChannel, BANDWIDTH_20, SECONDARY_CHANNEL_NONE);
    } else if ((secondaryOffset == SECONDARY_CHANNEL_ABOVE || secondaryOffset == SECONDARY_CHANNEL_BELOW) &&
               Own40MhzCapable(pAd)) {
        cfg.Channel.Write(newChannel);
        width = BANDWIDTH_40;
        cfg.CentralChannel = secondaryOffset == SECONDARY_CHANNEL_ABOVE
                                 ? static_cast<UCHAR>(newChannel + SECONDARY_CHANNEL_SPACING)
                                 : static_cast<UCHAR>(newChannel - SECONDARY_CHANNEL_SPACING);
        SwitchBandwidth(pAd, 1, cfg.CentralChannel, BANDWIDTH_40, secondaryOffset);
    } else {
        // Reached for an undefined offset, or for a 40 MHz pair when the own HT capability lacks
        // 40 MHz. Channel and width keep their values, and the entry below is written with the
        // width already in use.
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "channel switch to %u offset %u: the adapter stays", newChannel,
                 secondaryOffset);
    }
    WRITE_PHY_CFG_BW(pAd, &pAd->Ap.MacTab.Content[wcid].HTPhyMode, width);
}

void PeerHTAction(QXMPAdapter* pAd, MlmeQueueElem* elem) {
    // The actions handled here read one byte after the action code, so a frame that ends at the
    // code is dropped before that read.
    if (elem->Wcid >= MAX_MAC_TABLE_ENTRIES || elem->MsgLen <= ACTION_FRAME_FIELDS) return;
    MacTableEntry& entry = pAd->Ap.MacTab.Content[elem->Wcid];
    const UCHAR action = elem->Msg[ACTION_FRAME_CODE];
    const UCHAR field = elem->Msg[ACTION_FRAME_FIELDS];
    switch (action) {
    case HT_ACTION_NOTIFY_CHANNEL_WIDTH:
        if (pAd->Sta.StaHtLink == 0) return;
        // A nonzero width restores 40 MHz only if the current link was agreed at 40 MHz. If the
        // link is narrower and the adapter lacks 40 MHz, the entry goes to 20 MHz; if the adapter
        // has it, the entry stays as it is.
        if (field == 0) {
            WRITE_PHY_CFG_BW(pAd, &entry.HTPhyMode, PHY_BW_20);
        } else if ((pAd->Sta.CurrentLinkParams.Ht.CapBits & HT_REC_CAP_WIDTH_MASK) == BANDWIDTH_40) {
            WRITE_PHY_CFG_BW(pAd, &entry.HTPhyMode, PHY_BW_40);
        } else if (!Own40MhzCapable(pAd)) {
            WRITE_PHY_CFG_BW(pAd, &entry.HTPhyMode, PHY_BW_20);
        }
        return;
    case HT_ACTION_SM_POWER_SAVE:
        // Bit 0 decides first: 0x02 still means disabled, 0x01 is static and 0x03 dynamic.
        if ((field & SM_POWER_CONTROL_ENABLED) == 0)
            entry.MmpsMode = MMPS_DISABLE;
        else
            entry.MmpsMode = (field & SM_POWER_CONTROL_DYNAMIC) ? MMPS_DYNAMIC : MMPS_STATIC;
        return;
    case HT_ACTION_PSMP:
    case HT_ACTION_SET_PCO_PHASE:
    case HT_ACTION_ASEL_FEEDBACK:
        QX_TRACE(TRACE_LEVEL_INFORMATION, FLAG_MLME, "HT action %u from WCID %u: no change", action, elem->Wcid);
        return;
    default:
        return;
    }
}

void SendNotifyChannelWidthAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR width) {
    // Tested before the buffer is taken, so no early return leaves a buffer to give back.
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer: notify channel width not sent");
        return;
    }
    const ULONG length = BuildActionFieldFrame(pAd, buffer, pAd->Ap.MacTab.Content[wcid].Addr, ACTION_CATEGORY_HT,
                                               HT_ACTION_NOTIFY_CHANNEL_WIDTH, width);
    MiniportMMRequest(pAd, buffer, length);
}

void SendSMPSAction(QXMPAdapter* pAd, UCHAR wcid, UCHAR mode) {
    // Per mode: the baseband's MIMO power save, the SM Power Control byte sent.
    struct SmpsMode {
        UCHAR Mode;
        UCHAR BbMimoPowerSave;
        UCHAR Control;
    };
    // The mode and the byte sent are coded differently: disable is mode 3 but control 0x00,
    // dynamic is mode 1 but control 0x03, static is mode 0 but control 0x01. The mode cannot be
    // sent as it is.
    static constexpr SmpsMode MODES[] = {
        {MMPS_DISABLE, 0, 0x00},
        {MMPS_DYNAMIC, 1, SM_POWER_CONTROL_ENABLED | SM_POWER_CONTROL_DYNAMIC},
        {MMPS_STATIC, 1, SM_POWER_CONTROL_ENABLED},
    };
    const SmpsMode* row = nullptr;
    for (const SmpsMode& m : MODES)
        if (m.Mode == mode) row = &m;
    if (row == nullptr || wcid >= MAX_MAC_TABLE_ENTRIES) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "SM power save mode %u for WCID %u not sent", mode, wcid);
        return;
    }
    // Allocated before the radio or any setting is touched: if this fails, the baseband and the
    // advertised capability still match what the peer was last told.
    PUCHAR buffer = nullptr;
    if (MlmeAllocateMemory(pAd, &buffer) != NDIS_STATUS_SUCCESS) {
        QX_TRACE(TRACE_LEVEL_WARNING, FLAG_MLME, "no MLME buffer: SM power save not sent");
        return;
    }
    // A dozing or idle radio is woken before the baseband is written and the frame is queued.
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_DOZE) || QXMPTestFlag(pAd, ADAPTER_FLAG_IDLE_RADIO_OFF))
        AsicForceWakeup(pAd);
    const USHORT chip = CHIP_ID_OF(pAd);
    if (chip == CHIP_ID_C5A3 || chip == CHIP_ID_C8D3 || chip == CHIP_ID_C8F1) BbSetMimoPowerSave(pAd, row->BbMimoPowerSave);
    // The capability field takes the mode number, not the control byte. The mode matched a table
    // row, so it is at most 3 and fits the two-bit field.
    if (pAd->P2p.Ctl.ConnectState >= P2P_I_AM_GO_OP) {
        USHORT& info = pAd->Mlme.Cfg.OwnHtCapability.HtCapInfo;
        info = static_cast<USHORT>((info & ~HT_CAP_SM_PS_MASK) | (mode << HT_CAP_SM_PS_SHIFT));
    }
    const ULONG length = BuildActionFieldFrame(pAd, buffer, pAd->Ap.MacTab.Content[wcid].Addr, ACTION_CATEGORY_HT,
                                               HT_ACTION_SM_POWER_SAVE, row->Control);
    MiniportMMRequest(pAd, buffer, length);
}

ULONG BuildActionFieldFrame(QXMPAdapter* pAd, PUCHAR buffer, const UCHAR* destination, UCHAR category, UCHAR action,
                            UCHAR field) {
    UCHAR header[HDR_LEN_3ADDR];
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    ActHeaderInit(pAd, header, destination, bssid);
    ULONG length = 0;
    // The pieces are laid down in list order and their sum comes back in length: 24 header bytes
    // and three single bytes give 27.
    MakeOutgoingFrame(buffer, &length,
                      {{HDR_LEN_3ADDR, header}, {1, &category}, {1, &action}, {1, &field}});
    return length;
}
