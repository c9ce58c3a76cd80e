/*
 * Turns one queued MLME frame into a USB bulk-out transfer in the next management context. While a
 * Wi-Fi Direct absence holds, the frame is parked in the hold queue instead, unless it came from
 * there. Otherwise one lock spans the build: the context is tested, rate and flags are planned,
 * the frame is numbered and sealed, and only then is the context claimed, filled and marked ready.
 * A plan record carries the decisions from step to step, while the header and body are edited in
 * place in the slot's buffer until they are copied. The bulk-out flag is set last, outside the
 * lock.
 */
#include "driver/data/mgmt_hard_transmit.h"

#include <cstring>

#include "driver/core/cmd_codes.h"
#include "driver/core/cmd_queue.h"
#include "driver/data/mgmt_queue_select.h"
#include "driver/data/mgmt_ring.h"
#include "driver/data/noa_drain.h"
#include "driver/data/rate_airtime.h"
#include "driver/data/tx_build.h"
#include "driver/data/tx_descriptors.h"
#include "driver/data/tx_sequence.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/chip_id.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_rates.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/peer/mac_table.h"
#include "driver/pending/p2p.h"
#include "driver/security/ccmp.h"
#include "driver/security/tkip.h"
#include "driver/security/tx_pn.h"
#include "driver/usb/bulk_out.h"

namespace {

constexpr UCHAR MGMT_TX_WCID = 255;          // no entry
constexpr UCHAR MGMT_TX_WCID_E1A4 = 127;
constexpr UCHAR P2P_TX_STATUS_MARKED = 7;    // P2pMlmeTxStatusMark: acknowledgement reported
// Shares its number with P2P_TX_STATUS_MARKED but not its role: this value goes into the
// descriptor, the other is compared with the result of the marking call.
constexpr UCHAR P2P_TX_STATUS_PACKET_ID = 7;
// Both offsets count from the start of the frame: the 24-byte header plus two body bytes here,
// plus one in the next constant.
constexpr ULONG P2P_OUI_PUBLIC_OFFSET = 26;  // after category and public action code
constexpr ULONG P2P_OUI_VENDOR_OFFSET = 25;  // after the vendor-specific category
constexpr UCHAR P2P_OUI_TYPE[4] = {WFA_OUI[0], WFA_OUI[1], WFA_OUI[2], WFA_OUI_TYPE_P2P};
constexpr ULONG MGMT_ZERO_TAIL = 12;         // zero bytes written after the frame
constexpr ULONG MGMT_TRANSFER_END = 4;        // zero bytes ending the transfer
constexpr USHORT TX_CHAIN_REV_22 = 0x22;
constexpr USHORT TX_CHAIN_REV_33 = 0x33;
constexpr UCHAR TX_CHAIN_MGMT_REV_22 = 0x83;
constexpr UCHAR TX_CHAIN_MGMT_LATER = 0x03;

// What one call decides before the frame is copied.
struct MgmtTxPlan {
    // Points at the slot's own buffer, so changes made through it are changes to the queued frame.
    PUCHAR Frame;
    ULONG Length;
    // A working copy of the frame control field; it has no effect on the frame until it is written
    // back to the header.
    USHORT Fc;
    UCHAR Type;
    UCHAR Subtype;
    PhyCfg Phy;
    UCHAR RateIndex;
    UCHAR Ack;
    UCHAR InsertTimestamp;
    UCHAR PacketId;
    UCHAR NoBeamform;
    UCHAR Unsealed;     // queued after the protected association ended: never sealed
};

// An absence holds frames only while the radio is on the Wi-Fi Direct operating channel and
// discovery is not disabled; tuned elsewhere, they go out at once.
bool AbsenceHolds(const QXMPAdapter* pAd) {
    const P2pBlock& p2p = pAd->P2p;
    return (p2p.Ctl.GoAbsent.Read() == 1 || p2p.Ctl.ClientAbsent.Read() == 1) &&
           p2p.P2pDiscoveryState != P2P_DISABLE && pAd->Radio.TunedChannel.Read() == p2p.P2pOpChannel;
}

// Each detector counts only when its feature is enabled, and either one is enough to close the
// gate.
bool RadarOrCarrierGate(const QXMPAdapter* pAd) {
    const RadioBlock& r = pAd->Radio;
    return (r.Cfg.DfsEnable == 1 && r.RadarDetectMode.Read() != 0) ||
           (r.Cfg.CarrierDetectEnable != 0 && r.CarrierDetected.Read() != 0);
}

bool IsSoundingChip(const QXMPAdapter* pAd) {
    return AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_C8F1 || IS_E1F6_CLASS_CHIP(pAd);
}

void ChooseRate(QXMPAdapter* pAd, const MgmtTxRingSlot* slot, MgmtTxPlan* p) {
    p->Phy = pAd->Rate.MgmtPhyCfg;
    p->RateIndex = pAd->Rate.MgmtRateIndex;
    // CCK rates do not exist above the 2.4 GHz band, so a CCK index is replaced by 6 Mbit/s OFDM.
    // Index, mode and MCS change together because the duration is later computed from the index.
    if (pAd->Radio.TunedChannel.Read() > LAST_2G_CHANNEL) {
        if (p->RateIndex < CCK_RATE_COUNT) {
            p->RateIndex = LEGACY_RATE_6M;
            WRITE_PHY_CFG_MODE(pAd, &p->Phy, PHYCFG_MODE_OFDM);
            WRITE_PHY_CFG_MCS(pAd, &p->Phy, LegacyRateMcs[LEGACY_RATE_6M]);
        }
    } else if (p->Subtype == SUBTYPE_PROBE_REQ) {
        // In the 2.4 GHz band probe requests go out at 1 Mbit/s CCK, whatever rate is configured
        // for management frames.
        WRITE_PHY_CFG_MODE(pAd, &p->Phy, PHYCFG_MODE_CCK);
        WRITE_PHY_CFG_MCS(pAd, &p->Phy, LegacyRateMcs[LEGACY_RATE_1M]);
    }
    // The peer's word is rewritten by the tick and rate adaptation meanwhile: read it whole.
    if (IsSoundingChip(pAd) && pAd->Radio.Cfg.TxBf.ETxBfEn.Read() > 0 && slot->NdpAnnounce == 1 &&
        slot->SoundingPhyCfg != nullptr)
        WRITE_PHY_CFG_DOUBLE_WORD(pAd, &p->Phy, READ_PHY_CFG_DOUBLE_WORD(pAd, slot->SoundingPhyCfg));
    p->NoBeamform = slot->NdpAnnounce == 1 ? 0 : 1;
}

void SetPowerManagement(const QXMPAdapter* pAd, MgmtTxPlan* p) {
    const ExtBlock& ext = pAd->Ext;
    // With U-APSD on both sides the force bit decides, setting or clearing the flag; data frames
    // and probe requests keep what their builder wrote.
    if (p->Type != FC_TYPE_DATA && p->Subtype != SUBTYPE_PROBE_REQ && ext.ApsdCapable != 0 &&
        ext.ApUapsdCapable != 0) {
        if (ext.UapsdForcePowerSave & 1)
            p->Fc |= FC_POWER_MANAGEMENT;
        else
            p->Fc &= static_cast<USHORT>(~FC_POWER_MANAGEMENT);
    }
    // Power save mode can only add the bit. If the force bit was 0 and cleared it above, a Psm of
    // 1 sets it again.
    if ((p->Fc & FC_POWER_MANAGEMENT) == 0 && pAd->Mlme.Psm.Read() == 1) p->Fc |= FC_POWER_MANAGEMENT;
}

bool CarriesP2pOui(const MgmtTxPlan& p, ULONG offset) {
    // The length is checked before the bytes are compared: at offset 26 the frame must have at
    // least 30 bytes.
    return p.Length >= offset + sizeof(P2P_OUI_TYPE) &&
           std::memcmp(p.Frame + offset, P2P_OUI_TYPE, sizeof(P2P_OUI_TYPE)) == 0;
}

void MarkP2pAction(QXMPAdapter* pAd, MgmtTxPlan* p) {
    if (p->Type != FC_TYPE_MGMT || p->Subtype != SUBTYPE_ACTION) return;
    // This must run before the frame is sealed, since the checks read the action body in
    // plaintext.
    if (pAd->P2p.P2pTxStatusReport != 0) {
        UCHAR result = 0;
        P2pMlmeTxStatusMark(pAd, p->Frame, &result);
        if (result == P2P_TX_STATUS_MARKED) {
            p->PacketId = P2P_TX_STATUS_PACKET_ID;
            // Set before the command is posted, so the flag is already 1 when the command runs. A
            // failed post is only logged and the frame still goes out.
            pAd->P2p.Ctl.WaitForTxStatus.Write(1);
            if (QXUSBEnqueueInternalCmd(pAd, INTCMD_P2P_TX_ACK, nullptr, 0) != NDIS_STATUS_SUCCESS)
                QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "Wi-Fi Direct acknowledgement wait not posted");
        }
    } else if (CarriesP2pOui(*p, P2P_OUI_PUBLIC_OFFSET) || CarriesP2pOui(*p, P2P_OUI_VENDOR_OFFSET)) {
        // With status reporting off, this call is made before the frame is even in a context,
        // without waiting for the air.
        P2pMlmeTxAckDone(pAd);
    }
}

// The next 12-bit number of a counter that several contexts advance.
void NumberAndAcknowledge(QXMPAdapter* pAd, MgmtTxPlan* p) {
    PUCHAR frame = p->Frame;
    USHORT number;
    // On an infrastructure link, data frames other than Null take their number from the access
    // point entry's first counter; everything else draws on the adapter's shared counter.
    if ((pAd->Mlme.OpStatusFlags.Read() & OP_STATUS_INFRA_ON) != 0 && p->Type == FC_TYPE_DATA &&
        p->Subtype != SUBTYPE_NULL) {
        number = static_cast<USHORT>(pAd->Ap.MacTab.Content[STATION_AP_WCID].TxSeq[0].Add(1) % MAX_SEQUENCE_NUMBER);
    } else {
        number = QXMPNextTxSequence(pAd);
    }
    // Only the sequence number is replaced; the fragment number in the low bits is kept.
    const USHORT seqCtrl = GetLe16(frame + HDR_SEQ_CTRL);
    PutLe16(frame + HDR_SEQ_CTRL, SequenceControlOf(number, static_cast<UCHAR>(seqCtrl & SEQ_FRAGMENT_MASK)));

    // Nobody acknowledges a group-addressed frame, so it asks for no acknowledgement and reserves
    // no time for one.
    if (frame[HDR_ADDR1] & GROUP_ADDRESS_BIT) {
        pAd->Data.Counters.MulticastTransmittedFrameCount.Add(1);
        p->Ack = 0;
        PutLe16(frame + HDR_DURATION, 0);
        return;
    }
    p->Ack = 1;
    // The time reserved for the acknowledgement depends on the rate index, which is why the rate
    // is chosen earlier. Subtypes that drop the acknowledgement below keep this duration.
    PutLe16(frame + HDR_DURATION, QXMPCalcDuration(pAd, p->RateIndex, TX_ACK_FRAME_BYTES));
    const bool fourAddress = (p->Fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS);
    if (p->Subtype == SUBTYPE_PROBE_RESP) {
        p->InsertTimestamp = 1;
        p->Ack = 0;
    } else if (p->Subtype == SUBTYPE_NULL) {
        p->Ack = 0;
    } else if (p->Type == FC_TYPE_DATA && p->Subtype == SUBTYPE_QOS_NULL) {
        // A QoS Null asks for an acknowledgement only when both DS bits are set.
        p->Ack = fourAddress ? 1 : 0;
    }
}

// Software protection of a frame to the access point. SUCCESS, or the status of a failure.
NDIS_STATUS Protect(QXMPAdapter* pAd, MgmtTxPlan* p) {
    if (p->Unsealed != 0 || !ProtectedMgmtCondition(pAd, p->Frame, p->Length)) return NDIS_STATUS_SUCCESS;
    // These bits are settled and stored before the cipher runs, so it works on the same frame
    // control that is sent. This overrides any power management bit set earlier.
    p->Fc = static_cast<USHORT>((p->Fc & ~(FC_RETRY | FC_POWER_MANAGEMENT | FC_MORE_DATA)) | FC_PROTECTED);
    PutLe16(p->Frame + HDR_FRAME_CONTROL, p->Fc);
    SecuritySettings& sec = pAd->Security.Cfg;
    PUCHAR body = p->Frame + HDR_LEN_3ADDR;
    // This cannot wrap: anything but a control frame shorter than the header was refused before
    // this point, and control frames are not admitted by the condition.
    const ULONG bodyLength = p->Length - HDR_LEN_3ADDR;
    switch (MgmtProtectionCipher(pAd)) {
    case ENCRYPTION_TKIP_ENABLED:
        // TKIP failure is reported as PENDING, the same status as the radar gate, while a CCMP
        // failure returns FAILURE.
        if (!QXMPSoftEncryptTKIP(pAd, p->Frame, body, bodyLength, 0, 0, sec.SharedKey, TRUE)) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "TKIP of a management frame failed: dropped");
            return NDIS_STATUS_PENDING;
        }
        return NDIS_STATUS_SUCCESS;
    case ENCRYPTION_AES_ENABLED: {
        // The condition admits disassociation, deauthentication and action frames only.
        if (sec.PmfTestUnprotected == 1) {
            p->Fc &= static_cast<USHORT>(~FC_PROTECTED);
            PutLe16(p->Frame + HDR_FRAME_CONTROL, p->Fc);
            return NDIS_STATUS_SUCCESS;
        }
        // The wrong-key test encrypts with a changed copy; the installed key stays as it is
        // but still numbers the frame. Otherwise the installed key itself numbers it.
        UCHAR done;
        if (sec.PmfTestBadKey == 1) {
            CipherKey key = sec.SharedKey[0];
            ++key.Key[0];
            // The number is drawn from the installed key and put into the copy, so the installed
            // key's counter moves on and its next frame does not reuse this number.
            TxPnPut(key, TxPnNext(sec.SharedKey[0]));
            done = QXMPSoftEncryptCCMPMlme(pAd, p->Frame, body, bodyLength, 0, &key);
            std::memset(&key, 0, sizeof(key));
        } else {
            done = QXMPSoftEncryptCCMPMlme(pAd, p->Frame, body, bodyLength, 0, sec.SharedKey);
        }
        if (!done) {
            QX_TRACE(TRACE_LEVEL_WARNING, FLAG_TX, "CCMP of a management frame failed");
            return NDIS_STATUS_FAILURE;
        }
        return NDIS_STATUS_SUCCESS;
    }
    default:
        return NDIS_STATUS_SUCCESS;
    }
}

// The context the next frame goes into. Caller holds MgmtContextCleanupLock.
TxContext* NextContext(QXMPAdapter* pAd) {
    // The modulo keeps the access inside the array whatever the index holds.
    return &pAd->Usb.MgmtTx[pAd->Usb.MgmtFillIndex.Read() % MGMT_TX_CONTEXT_COUNT];
}

// Takes the next context, which the caller found free. Caller holds MgmtContextCleanupLock.
void ClaimContext(QXMPAdapter* pAd, TxContext* ctx) {
    // Contexts are taken strictly in order, and after the last one the index returns to 0.
    const UCHAR index = pAd->Usb.MgmtFillIndex.Read();
    pAd->Usb.MgmtFillIndex.Write(static_cast<UCHAR>((index + 1) % MGMT_TX_CONTEXT_COUNT));
    ctx->InUse.Write(UCHAR{1});
}

void WriteTransfer(QXMPAdapter* pAd, TxContext* ctx, const MgmtTxRingSlot* slot, const MgmtTxPlan& p) {
    const ULONG txwiSize = pAd->Chip.TxWISize;
    // The buffer holds TxInfo, TxWI and the frame back to back. Both descriptors are zeroed first,
    // so fields that are not written stay 0.
    PUCHAR txInfo = ctx->TransferBuffer + SINGLE_FRAME_OFFSET;
    PUCHAR txwi = txInfo + TXINFO_SIZE;
    PUCHAR frame = txwi + txwiSize;
    std::memset(txInfo, 0, TXINFO_SIZE + txwiSize);
    std::memcpy(frame, p.Frame, p.Length);

    const bool fourAddress = (p.Fc & (FC_TO_DS | FC_FROM_DS)) == (FC_TO_DS | FC_FROM_DS);
    // A frame with both DS bits is stored with two bytes that do not belong to the MPDU. Of 40
    // stored bytes the TxWI reports 38, while the copy and TxInfo use all 40.
    const ULONG mpduLength = fourAddress ? p.Length - 2 : p.Length;
    const UCHAR wcid = AsicChipId(pAd->Chip.AsicVersionId) == CHIP_ID_E1A4 ? MGMT_TX_WCID_E1A4 : MGMT_TX_WCID;
    QXMPWriteTxWI(pAd, txwi, 0, p.InsertTimestamp, 0, p.Ack, 0, 0, wcid, mpduLength, p.PacketId, 0, 0, 0, p.Phy,
                  slot->NdpAnnounce, p.NoBeamform, 0);
    // Patches the descriptor just written, so it must follow QXMPWriteTxWI. Revision 0x22 gets one
    // value and 0x33 or higher another; the rest keep what was written.
    if (IS_E1F6_CLASS_CHIP(pAd) && pAd->Data.TxDesc.TxChainCtlFixed == 0) {
        const USHORT revision = AsicRevision(pAd->Chip.AsicVersionId);
        const TxDescField chain = TxWIFields(TxWILayoutOf(pAd)).TxChainCtl;
        if (revision == TX_CHAIN_REV_22) TxDescSet(txwi, chain, TX_CHAIN_MGMT_REV_22);
        else if (revision >= TX_CHAIN_REV_33) TxDescSet(txwi, chain, TX_CHAIN_MGMT_LATER);
    }
    QXMPWriteTxInfo(pAd, txInfo, static_cast<USHORT>(p.Length + txwiSize), 1, MgmtQueueSelectOf(pAd), 0, 0);

    // The zeroed tail has to cover up to 3 bytes of alignment and the 4 that end the transfer, 7
    // at most, so 12 is enough.
    std::memset(frame + p.Length, 0, MGMT_ZERO_TAIL);
    // Rounds up to a multiple of four: 45 becomes 48, and 48 stays 48.
    const ULONG padded = (TXINFO_SIZE + txwiSize + p.Length + 3) & ~3u;
    // Replaces the unpadded length written above. The field does not count TxInfo itself, and the
    // 4 closing bytes are added only to the transfer length.
    TxDescSet(txInfo, TxInfoFields(TxInfoLayoutOf(pAd)).Length, padded - TXINFO_SIZE);
    ctx->TransferLength = padded + MGMT_TRANSFER_END;
}

// Prepares the frame and fills the next context with it. The frame is changed (numbered,
// sealed) only once the context is known to be free, and nothing between that test and the
// claim can take it: MgmtContextCleanupLock is held throughout.
NDIS_STATUS FillNextContext(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
    TxContext* ctx = NextContext(pAd);
    // Leaves before the frame is touched, so the same frame can be offered again later unchanged.
    if (ctx->InUse.Read() != 0) {
        pAd->Data.MgmtRing.NoContextCount.Add(1);
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "no free management context: frame of %u bytes put back", slot->Length);
        return NDIS_STATUS_MGMT_NO_CONTEXT;
    }
    // Requiring a full-size buffer here lets the frame check below compare against the
    // TX_BUFFER_SIZE constant.
    if (ctx->TransferBuffer == nullptr || ctx->TransferBufferSize < TX_BUFFER_SIZE) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "management context without its transfer buffer");
        return NDIS_STATUS_FAILURE;
    }
    MgmtTxPlan p = {};
    p.Frame = static_cast<PUCHAR>(slot->Frame);
    p.Length = slot->Length;
    p.NoBeamform = 1;
    p.Unsealed = slot->Unsealed;
    // Two bytes are the least needed to read the frame control field. The upper bound includes the
    // zero tail, which is written behind the frame.
    if (p.Length < sizeof(USHORT) ||
        SINGLE_FRAME_OFFSET + TXINFO_SIZE + pAd->Chip.TxWISize + p.Length + MGMT_ZERO_TAIL > TX_BUFFER_SIZE) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "management frame of %u bytes does not fit a context", p.Length);
        return NDIS_STATUS_FAILURE;
    }
    p.Fc = GetLe16(p.Frame + HDR_FRAME_CONTROL);
    p.Type = FrameTypeOf(p.Fc);
    p.Subtype = FrameSubtypeOf(p.Fc);
    // Probe requests pass this gate even during radar or carrier detection.
    if (p.Subtype != SUBTYPE_PROBE_REQ && RadarOrCarrierGate(pAd)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_TX, "radar or carrier detection: frame of subtype %u not sent", p.Subtype);
        return NDIS_STATUS_PENDING;
    }
    // Control frames may be shorter, but the others have duration and sequence control written
    // into their header, so it must be complete.
    if (p.Type != FC_TYPE_CONTROL && p.Length < HDR_LEN_3ADDR) {
        QX_TRACE(TRACE_LEVEL_ERROR, FLAG_TX, "frame of %u bytes is shorter than its header", p.Length);
        return NDIS_STATUS_FAILURE;
    }

    ChooseRate(pAd, slot, &p);
    SetPowerManagement(pAd, &p);
    MarkP2pAction(pAd, &p);
    // Control frames are not numbered and get no duration here. Among them only PS-Poll asks for
    // an acknowledgement, and it always carries the power management bit.
    if (p.Type == FC_TYPE_CONTROL) {
        p.Ack = 0;
        if (p.Subtype == SUBTYPE_PS_POLL) {
            p.Fc |= FC_POWER_MANAGEMENT;
            p.Ack = 1;
        }
        PutLe16(p.Frame + HDR_FRAME_CONTROL, p.Fc);
    } else {
        PutLe16(p.Frame + HDR_FRAME_CONTROL, p.Fc);
        NumberAndAcknowledge(pAd, &p);
    }

    // Encrypted in the MLME buffer before the context is taken: a failure leaves no context
    // behind that the in-order scheduler would wait for.
    const NDIS_STATUS protection = Protect(pAd, &p);
    if (protection != NDIS_STATUS_SUCCESS) return protection;

    ClaimContext(pAd, ctx);
    WriteTransfer(pAd, ctx, slot, p);
    // Set only after the transfer and its length are complete, so a context marked ready never
    // holds a half-written frame.
    ctx->Ready.Write(1);
    pAd->Usb.MgmtPendingCount.Add(1);
    return NDIS_STATUS_SUCCESS;
}

}  // namespace

// On success the frame has been copied into a context and this path no longer reads the slot's
// buffer.
NDIS_STATUS QXUSBMlmeHardTransmit(QXMPAdapter* pAd, MgmtTxRingSlot* slot) {
    if (slot->Frame == nullptr) return NDIS_STATUS_FAILURE;
    // The hold-queue drain holds the hold queue's lock around this call: its frames go out.
    if (slot->FromHoldQueue == 0 && AbsenceHolds(pAd)) {
        // Parking happens before numbering and sealing, so the frame takes its sequence number
        // when the drain brings it back through here.
        NdisAcquireSpinLock(&pAd->Locks.MgmtHoldQueueLock);
        NoaHoldQueueAppend(&pAd->Data.MgmtHoldQueue, slot);
        NdisReleaseSpinLock(&pAd->Locks.MgmtHoldQueueLock);
        return NDIS_STATUS_MGMT_HELD;
    }
    NdisAcquireSpinLock(&pAd->Locks.MgmtContextCleanupLock);
    const NDIS_STATUS status = FillNextContext(pAd, slot);
    NdisReleaseSpinLock(&pAd->Locks.MgmtContextCleanupLock);
    // The other statuses leave no new transfer behind, so they do not request a bulk-out.
    if (status == NDIS_STATUS_SUCCESS) QXUSBSetBulkOutFlag(pAd, BULKOUT_FLAG_MGMT);
    return status;
}
