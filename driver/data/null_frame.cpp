// The two Null-frame senders: refusal tests, the context claim, the header and descriptors.
#include "driver/data/null_frame.h"

#include "driver/data/mgmt_queue_select.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_build.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_sequence.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/include/tx_info.h"
#include "driver/include/usb_transfer.h"
#include "driver/usb/bulk_out.h"
#include "driver/usb/register_access_block.h"

namespace {

constexpr ULONG NULL_CLEARED_BYTES = 100;     // from the TxInfo on: descriptors, frame, pad, tail
constexpr UCHAR NULL_FRAME_WCID = 1;
constexpr ULONG NULL_REFUSING_FLAGS = ADAPTER_FLAG_PORT_RESET | ADAPTER_FLAG_BULKOUT_RESET |
                                      ADAPTER_FLAG_HALT_IN_PROGRESS | ADAPTER_FLAG_BSS_SCAN_IN_PROGRESS |
                                      ADAPTER_FLAG_NIC_NOT_EXIST;
// The test is "greater than", so a count of 3 still lets the Null frame out and 4 suppresses it.
constexpr ULONG LAST_SEC_TX_LIMIT = 3;

bool WpaAuthMode(ULONG mode) {
    return mode == AUTH_MODE_WPA || mode == AUTH_MODE_WPA_PSK || mode == AUTH_MODE_WPA2 ||
           mode == AUTH_MODE_WPA2_PSK;
}

bool LinkChanging(QXMPAdapter* pAd) {
    return RoamingInProgressRead(pAd->Usb.Regs) != 0 || pAd->Sta.DisconnectPending.Read() != 0;
}

// One atomic test-and-set of the context's in-use byte. A context without a buffer large
// enough for the frame is never claimed.
bool ClaimNullContext(QXMPAdapter* pAd) {
    // There is a single Null-frame context, so a second request is dropped, not queued. The buffer
    // is checked before the byte is set, because a failure after the claim would leave the context
    // marked in use.
    TxContext* ctx = &pAd->Usb.NullTx;
    if (ctx->TransferBuffer == nullptr || ctx->TransferBufferSize < SINGLE_FRAME_OFFSET + NULL_CLEARED_BYTES) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "no Null-frame context buffer");
        return false;
    }
    if (ctx->InUse.CompareExchange(0, 1) != 0) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null-frame context in use: request dropped");
        return false;
    }
    return true;
}

// Builds the frame in the claimed context and hands it to the scheduler.
void WriteNullFrame(QXMPAdapter* pAd, PhyCfg phy, UCHAR qosNull, bool toDs, const UCHAR* receiver) {
    // The caller must have claimed the context. The claim also protects NullFrameHeader, a buffer
    // shared by both senders, in which the header is put together before it is copied behind the
    // descriptors.
    TxContext* ctx = &pAd->Usb.NullTx;
    const bool qos = qosNull == NULL_FRAME_QOS;
    const ULONG txwiSize = pAd->Chip.TxWISize;
    const ULONG frameBytes = qos ? HDR_LEN_3ADDR + QOS_CONTROL_BYTES : HDR_LEN_3ADDR;
    PUCHAR header = pAd->Data.NullFrameHeader;

    // The QoS control field is not written later: this clear leaves it at 0, which means TID 0
    // with normal acknowledgement.
    NdisZeroMemory(header, NULL_FRAME_HEADER_BYTES);
    USHORT fc = FrameControlOf(FC_TYPE_DATA, qos ? SUBTYPE_QOS_NULL : SUBTYPE_NULL);
    if (toDs) fc |= FC_TO_DS;
    if (pAd->Ext.UapsdForcePowerSave != 0 || pAd->Mlme.Psm.Read() == 1) fc |= FC_POWER_MANAGEMENT;
    PutLe16(header + HDR_FRAME_CONTROL, fc);
    const UCHAR rateIndex = McsToLegacyRateIndex[READ_PHY_CFG_MCS(pAd, &phy)];
    // The duration reserves the medium for the answering ACK: with a Sifs of 16 and an ACK time of
    // 28, the field holds 44.
    PutLe16(header + HDR_DURATION,
            static_cast<USHORT>(pAd->Data.Cfg.Sifs + QXMPCalcDurationByStatus(pAd, rateIndex, TX_ACK_FRAME_BYTES)));
    PutLe16(header + HDR_SEQ_CTRL, SequenceControlOf(QXMPNextTxSequence(pAd), 0));
    NdisMoveMemory(header + HDR_ADDR1, receiver, MAC_ADDR_LEN);
    NdisMoveMemory(header + HDR_ADDR2, pAd->Chip.Cfg.CurrentAddress, MAC_ADDR_LEN);
    pAd->Sta.Bssid.CopyTo(header + HDR_ADDR3);

    PUCHAR txInfo = ctx->TransferBuffer + SINGLE_FRAME_OFFSET;
    PUCHAR txwi = txInfo + TXINFO_SIZE;
    // Clearing the whole area removes the previous frame's bytes and supplies the zero padding and
    // end bytes, so it must come before the descriptors are written.
    NdisZeroMemory(txInfo, NULL_CLEARED_BYTES);
    // The record is padded to a multiple of 4 (the QoS-Null by 2 bytes). Its length counts the
    // padding, as every record's does: the chip walks records on the 4-byte grid.
    const ULONG paddedRecord = (TXINFO_SIZE + txwiSize + frameBytes + 3) & ~3UL;
    // The length leaves out the TxInfo itself. If TxInfo took 4 bytes and TxWI 20, a QoS-Null of
    // 26 bytes would make 50, padded to 52, and the field would hold 48; a plain Null of 24 bytes
    // would need no padding and give 44.
    QXMPWriteTxInfo(pAd, txInfo, static_cast<USHORT>(paddedRecord - TXINFO_SIZE), 1, MgmtQueueSelectOf(pAd), 0, 0);
    // This later write decides the queue, so a change to MgmtQueueSelect alone would not move Null
    // frames off the data queue.
    TxDescSet(txInfo, TxInfoFields(TxInfoLayoutOf(pAd)).QueueSelect, TX_QUEUE_SELECT_DATA);
    // The TxWI gets the frame length without the padding, unlike the TxInfo above.
    QXMPWriteTxWI(pAd, txwi, 0, 0, 0, 1, 0, 0, NULL_FRAME_WCID, frameBytes, 0, 0, 0, 0, phy, 0, 1, 0);
    ctx->TransferLength = paddedRecord + TRANSFER_END_BYTES;
    NdisMoveMemory(txwi + txwiSize, header, NULL_FRAME_HEADER_BYTES);

    // The flag is raised only once the transfer is complete, and before the kick, so that the
    // scheduler finds a finished frame to send.
    QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_NULL_FRAME);
    QXUSBKickBulkOut(pAd);
}

}  // namespace

// True only when the security mode depends on the port and the port is not secured; an open
// network without WPS passes. The WAI and CCX cases count only towards the access point: with
// AUTH_MODE_WAI_PSK and an unsecured port, the result is true for the access point and false for a
// peer.
bool PortClosed(const QXMPAdapter* pAd, bool toAccessPoint) {
    const ULONG mode = pAd->Security.Cfg.AuthMode;
    bool needsPort = WpaAuthMode(mode) || pAd->Wps.Cfg.WscState != 0;
    if (toAccessPoint)
        needsPort = needsPort || mode == AUTH_MODE_WAI_CERT || mode == AUTH_MODE_WAI_PSK ||
                    pAd->Security.CcxDot1xMode == 1;
    return needsPort && pAd->Security.Cfg.PortSecured.Read() == PORT_NOT_SECURED;
}

// The unnamed rate argument is ignored; the frame goes out at MgmtPhyCfg. Every refusal comes
// before the context claim, so no early return has to give the context back. The caller is not
// told whether a frame was sent.
void QXMPSendNullFrame(QXMPAdapter* pAd, UCHAR, UCHAR qosNull) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null frame (QoS %u) to the access point", qosNull);
    if (LinkChanging(pAd)) return;
    // Without U-APSD, data sent this second already told the access point.
    if (pAd->Ext.ApsdCapable == 0 && pAd->Usb.BulkOut.OneSecDataBulkOutCount.Read() != 0) return;
    // Tested before the refusing flags, so a Null requested during both an absence and a scan is
    // still remembered. OwedNull is one flag: several requests in one absence lead to a single
    // frame, sent by QXMPDeQueueNoAMgmtPacket.
    if (pAd->P2p.Ctl.GoAbsent.Read() == 1) {
        // Sent as a QoS-Null when the absence ends.
        if (pAd->P2p.P2pDiscoveryState != P2P_DISABLE) pAd->P2p.Ctl.OwedNull.Write(1);
        return;
    }
    if (QXMPTestFlag(pAd, NULL_REFUSING_FLAGS)) return;
    if (PortClosed(pAd, true)) return;
    if ((pAd->Ext.Cfg.CcxControlWord.Read() & CCX_CONTROL_TRAFFIC_ROAM) != 0 &&
        pAd->Mlme.StaPeriodic.LastSecTxCount.Read() > LAST_SEC_TX_LIMIT)
        return;
    if (!ClaimNullContext(pAd)) return;
    UCHAR bssid[MAC_ADDR_LEN];
    pAd->Sta.Bssid.CopyTo(bssid);
    WriteNullFrame(pAd, pAd->Rate.MgmtPhyCfg, qosNull, true, bssid);
}

void QXMPSendNullFrameAtRate(QXMPAdapter* pAd, PhyCfg phy, UCHAR qosNull, const UCHAR* peerAddress) {
    QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "Null frame (QoS %u) to a direct-link peer", qosNull);
    if (LinkChanging(pAd)) return;
    if (QXMPTestFlag(pAd, NULL_REFUSING_FLAGS)) return;
    if (PortClosed(pAd, false)) return;
    // Only a CCK setting is used as requested; for any other mode the frame falls back to the
    // management rate.
    const PhyCfg used = READ_PHY_CFG_MODE(pAd, &phy) == PHYCFG_MODE_CCK ? phy : pAd->Rate.MgmtPhyCfg;
    if (!ClaimNullContext(pAd)) return;
    WriteNullFrame(pAd, used, qosNull, false, peerAddress);
}
