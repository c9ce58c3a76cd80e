/*
 * Builds a Null frame or a BlockAck on the stack and sends it through the MAC's single template.
 * Each sender fills in the 802.11 header, takes the PHY word from TemplatePhy, has LoadTemplate
 * write the TxWI and the frame behind it, and then calls KickTemplate. Loading must come before
 * the kick, and the kick polls for completion because the next load overwrites the same area. The
 * Null frame alone is held back by adapter flags, a closed port or a filled transmit queue; the
 * BlockAck may instead change the channel around its kick.
 */
#include "driver/radio/template_frames.h"

#include "driver/chip/asic_access.h"
#include "driver/core/qxmp_delay.h"
#include "driver/data/null_frame.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_sequence.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_group.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/mac_regs.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/newgen/baseband_ctrl.h"
#include "driver/radio/channel_switch.h"
#include "driver/usb/register_access.h"

namespace {

constexpr ULONG TEMPLATE_REFUSING_FLAGS = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKOUT_RESET |
                                          ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_NIC_NOT_EXIST;
// Size of the stack buffer for the TxWI; LoadTemplate loads nothing for a chip whose TxWI is
// larger.
constexpr ULONG TEMPLATE_TXWI_MAX = 20;
constexpr UCHAR TEMPLATE_WCID = 1;
constexpr UCHAR RESERVED_WCID_E1A4 = 127;
constexpr UCHAR RESERVED_WCID = 255;
// Frame control (2), duration (2) and two addresses (6 each) put the control field at 16 and the
// starting sequence at 18. The 8 bitmap bytes from 20 complete the 28-byte frame.
constexpr ULONG BLOCK_ACK_CONTROL_AT = 16;
constexpr ULONG BLOCK_ACK_START_SEQ_AT = 18;
USHORT TemplateBase(const QXMPAdapter* pAd) {
    return IS_E1F6_CLASS_CHIP(pAd) ? TEMPLATE_BASE_E1F6 : TEMPLATE_BASE_OTHER;
}

// CCK 1 Mb/s on 2.4 GHz, OFDM 6 Mb/s on 5 GHz: the PHY word and the rate index of the Duration.
PhyCfg TemplatePhy(const QXMPAdapter* pAd, UCHAR channel, UCHAR* rateIndex) {
    PhyCfg phy{};
    WRITE_PHY_CFG_DOUBLE_WORD(pAd, &phy, 0);
    if (channel > LAST_2G_CHANNEL) {
        *rateIndex = LEGACY_RATE_6M;
        WRITE_PHY_CFG_MODE(pAd, &phy, PHYCFG_MODE_OFDM);
    } else {
        *rateIndex = LEGACY_RATE_1M;
        WRITE_PHY_CFG_MODE(pAd, &phy, PHYCFG_MODE_CCK);
    }
    // The same rate index gives the MCS here and the Null frame's Duration in the caller, so the
    // two cannot disagree.
    WRITE_PHY_CFG_MCS(pAd, &phy, LegacyRateMcs[*rateIndex]);
    return phy;
}

// Writes `length` bytes as little-endian words from `at` on (the tail padded with zeros).
void WriteTemplateWords(QXMPAdapter* pAd, USHORT at, const UCHAR* bytes, ULONG length) {
    // Registers take 32 bits at a time: 24 bytes make six writes, while 10 bytes make three, the
    // last with two data bytes and two zeros.
    for (ULONG i = 0; i < length; i += 4) {
        UCHAR word[4] = {};
        for (ULONG k = 0; k < 4 && i + k < length; ++k) word[k] = bytes[i + k];
        QXUSBWriteMACRegister(pAd, static_cast<USHORT>(at + i), GetLe32(word));
    }
}

// The TxWI, then the frame for the MPDU length the TxWI holds.
void LoadTemplate(QXMPAdapter* pAd, UCHAR requestAck, PhyCfg phy, const UCHAR* frame, ULONG frameBytes) {
    const ULONG txwiSize = pAd->Chip.TxWISize;
    if (txwiSize > TEMPLATE_TXWI_MAX) return;
    UCHAR txwi[TEMPLATE_TXWI_MAX] = {};
    QXMPWriteTxWI(pAd, txwi, 0, 0, 0, requestAck, 0, 0, TEMPLATE_WCID, frameBytes, 0, 0, 0, 0, phy, 0, 1, 0);
    const USHORT base = TemplateBase(pAd);
    WriteTemplateWords(pAd, base, txwi, txwiSize);
    // The length is read back from the TxWI so that the bytes loaded match what it announces; the
    // smaller of the two values keeps the copy inside the caller's frame.
    const ULONG mpduLength = TxDescGet(txwi, TxWIFields(TxWILayoutOf(pAd)).MpduLength);
    WriteTemplateWords(pAd, static_cast<USHORT>(base + txwiSize), frame, mpduLength < frameBytes ? mpduLength : frameBytes);
}

// Reads before it sleeps, so a template that is already idle costs no delay. When the polls run
// out it logs a warning and returns, and the caller carries on.
void KickTemplate(QXMPAdapter* pAd) {
    QXUSBWriteMACRegister(pAd, MAC_REG_TEMPLATE_KICK, IS_E1XX_CHIP(pAd) ? TEMPLATE_KICK_E1XX : TEMPLATE_KICK_LEGACY);
    for (ULONG poll = 0; poll < TEMPLATE_KICK_POLLS; ++poll) {
        if ((AsicMacRead(pAd, MAC_REG_TEMPLATE_KICK) & TEMPLATE_BUSY) == 0) return;
        QXMPusecDelay(TEMPLATE_KICK_POLL_US);
    }
    QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "template still busy after %u polls", TEMPLATE_KICK_POLLS);
}

// There is no sleep after the last read: 20 reads with 19 pauses of 5 ms ask for at most 95 ms. A
// queue that stays filled is not reported, and the frame is then sent anyway.
void WaitForTransmitQueue(QXMPAdapter* pAd) {
    for (ULONG read = 1; read <= TEMPLATE_QUEUE_POLLS; ++read) {
        if ((AsicMacRead(pAd, MAC_REG_FIFO_STATUS) & TX_QUEUED_FRAMES_MASK) == 0) return;
        if (read < TEMPLATE_QUEUE_POLLS) QXMPusecDelay(TEMPLATE_QUEUE_POLL_US);
    }
}

}  // namespace

void AsicSendNullFrame(QXMPAdapter* pAd, UCHAR channel, UCHAR powerSave, UCHAR requestAck) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null frame on channel %u (power save %u, ack %u)", channel, powerSave,
             requestAck);
    // Both refusals stand before the queue wait, so a dropped frame costs no polling.
    if (QXMPTestFlag(pAd, TEMPLATE_REFUSING_FLAGS)) return;
    if (PortClosed(pAd, true)) return;
    WaitForTransmitQueue(pAd);

    UCHAR frame[TEMPLATE_NULL_FRAME_BYTES] = {};
    USHORT fc = FrameControlOf(FC_TYPE_DATA, SUBTYPE_NULL) | FC_TO_DS;
    if (pAd->Ext.UapsdForcePowerSave != 0 || powerSave == 1) fc |= FC_POWER_MANAGEMENT;
    UCHAR rateIndex = 0;
    const PhyCfg phy = TemplatePhy(pAd, channel, &rateIndex);
    PutLe16(frame + HDR_FRAME_CONTROL, fc);
    PutLe16(frame + HDR_DURATION, QXMPCalcDuration(pAd, rateIndex, TEMPLATE_DURATION_BYTES));
    // With To DS set, address 1 is the BSSID and address 3 the final destination; the access point
    // is both.
    pAd->Sta.Bssid.CopyTo(frame + HDR_ADDR1);
    NdisMoveMemory(frame + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    pAd->Sta.Bssid.CopyTo(frame + HDR_ADDR3);
    PutLe16(frame + HDR_SEQ_CTRL, SequenceControlOf(QXMPNextTxSequence(pAd), 0));

    LoadTemplate(pAd, requestAck, phy, frame, TEMPLATE_NULL_FRAME_BYTES);
    KickTemplate(pAd);
}

void AsicSendBA(QXMPAdapter* pAd, UCHAR channel, ULONG wcid) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "block ack to WCID %u on channel %u", wcid, channel);
    // Must precede the lookup below, since wcid indexes the MAC table directly.
    if (wcid >= MAX_MAC_TABLE_ENTRIES) return;
    const MacTableEntry& entry = pAd->Ap.MacTab.Content[wcid];
    // One snapshot of the link state serves both the choice of receiver and the channel detour
    // below.
    const ULONG op = pAd->Mlme.OpStatusFlags.Read();
    const UCHAR reserved = CHIP_ID_OF(pAd) == CHIP_ID_E1A4 ? RESERVED_WCID_E1A4 : RESERVED_WCID;
    // In ad hoc mode each WCID is a peer with its own address. In infrastructure mode WCID 1 and
    // the chip's reserved WCID fall back to the BSSID, as does any WCID when no link is up.
    const bool toEntry = (op & OP_STATUS_ADHOC_ON) != 0 ||
                         ((op & OP_STATUS_INFRA_ON) != 0 && wcid > TEMPLATE_WCID && wcid != reserved);

    UCHAR frame[TEMPLATE_BLOCK_ACK_BYTES] = {};
    PutLe16(frame + HDR_FRAME_CONTROL, FrameControlOf(FC_TYPE_CONTROL, SUBTYPE_BLOCK_ACK));
    if (toEntry)
        NdisMoveMemory(frame + HDR_ADDR1, entry.Addr, MAC_ADDR_LEN);
    else
        pAd->Sta.Bssid.CopyTo(frame + HDR_ADDR1);
    NdisMoveMemory(frame + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    PutLe16(frame + BLOCK_ACK_CONTROL_AT, TEMPLATE_BLOCK_ACK_CONTROL);
    // The bitmap after this field stays zero, so the frame moves the peer's window to this
    // sequence number without acknowledging any frame in it.
    PutLe16(frame + BLOCK_ACK_START_SEQ_AT, SequenceControlOf(entry.LastBarSsn.Read(), 0));

    UCHAR rateIndex = 0;
    const PhyCfg phy = TemplatePhy(pAd, channel, &rateIndex);
    // The frame says No Acknowledgment: the MAC must not wait for one and retry.
    LoadTemplate(pAd, 0, phy, frame, TEMPLATE_BLOCK_ACK_BYTES);

    const UCHAR bandwidth = pAd->Radio.CurrentBandwidth;
    const bool detour = bandwidth >= 1 && (op & (OP_STATUS_INFRA_ON | OP_STATUS_ADHOC_ON)) != 0;
    if (detour) AsicSwitchChannel(pAd, pAd->Sta.Cfg.Channel.Read(), 0);
    // The kick polls until the template is idle or its polls run out, so the radio does not leave
    // the primary channel straight after starting the frame.
    KickTemplate(pAd);
    if (detour) {
        AsicSwitchChannel(pAd, pAd->Sta.Cfg.CentralChannel, 0);
        // Uses the bandwidth read before the first switch, so it restores the earlier width
        // whatever the switches did to it.
        BbSetTxRxBwCtrl(pAd, bandwidth);
    }
}
