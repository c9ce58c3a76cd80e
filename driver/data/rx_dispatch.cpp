// The dispatch of a checked frame by type: data frames to the data-frame steps, management
// frames through the protected-management-frame rules to the MLME queue, block-ack requests
// to the reordering.
#include "driver/data/rx_frame_steps.h"

#include "driver/data/rx_data.h"
#include "driver/include/adapter.h"
#include "driver/include/byte_order.h"
#include "driver/include/ieee80211.h"
#include "driver/include/phy_cfg.h"
#include "driver/include/shared_field.h"
#include "driver/include/trace_flags.h"
#include "driver/mlme/ba_reorder.h"
#include "driver/mlme/mlme_queue.h"
#include "driver/security/bip.h"
#include "driver/security/ccmp_frame.h"
#include "driver/security/ccmp_rx.h"
#include "driver/security/tkip.h"
#include "driver/security/pmf.h"

namespace {

// What software decryption removes from a protected management frame.
constexpr ULONG TKIP_MGMT_OVERHEAD = 20;   // IV, extended IV, MIC, ICV

bool IsGroupAddress(const UCHAR* address) { return (address[0] & 1) != 0; }

bool IsDisassocOrDeauth(uint8_t subtype) { return subtype == SUBTYPE_DISASSOC || subtype == SUBTYPE_DEAUTH; }

// Software decryption of a protected unicast management frame the hardware left encrypted.
bool DecryptMgmtFrame(QXMPAdapter* pAd, RxFrame* f) {
    CipherKey* keys = pAd->Security.Cfg.SharedKey;
    switch (pAd->Security.Cfg.EncryptionStatus) {
    case ENCRYPTION_TKIP_ENABLED:
        if (f->PayloadLength < TKIP_MGMT_OVERHEAD ||
            !QXMPSoftDecryptTKIP(pAd, f->Header, f->Payload, f->PayloadLength, 0, keys, 1))
            return false;
        f->PayloadLength -= TKIP_MGMT_OVERHEAD;
        return true;
    case ENCRYPTION_AES_ENABLED:
        if (f->PayloadLength < CCMP_OVERHEAD ||
            !CcmpRxDecrypt(pAd, f->Header, f->Payload, f->PayloadLength, keys,
                           &pAd->Security.Replay.Shared[CcmpRxKeyIndex(f->Payload)], RX_REPLAY_MGMT, TRUE))
            return false;
        f->PayloadLength -= CCMP_OVERHEAD;
        return true;
    default:
        return true;   // no software cipher for the others: the frame goes on as it is
    }
}

// The unicast robust-frame rules: decryption, then which disassociations, deauthentications
// and action frames may reach the MLME.
bool RobustUnicastFramePasses(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const bool isProtected = (GetLe16(f->Header + HDR_FRAME_CONTROL) & FC_PROTECTED) != 0;
    if (isProtected && (f->Record->RxInfo & RXINFO_DECRYPTED) == 0 && !DecryptMgmtFrame(pAd, f)) return false;
    if (subtype == SUBTYPE_ACTION) {
        if (f->PayloadLength <= BODY_ACTION_CATEGORY) return false;
        const bool isPublic = f->Payload[BODY_ACTION_CATEGORY] == CATEGORY_PUBLIC;
        return isProtected ? !isPublic : isPublic;
    }
    if (isProtected) return true;
    if (f->PayloadLength < BODY_REASON_CODE + sizeof(uint16_t)) return false;
    const USHORT reason = GetLe16(f->Payload + BODY_REASON_CODE);
    return reason == REASON_CLASS2_FRAME_FROM_NONAUTH || reason == REASON_CLASS3_FRAME_FROM_NONASSOC;
}

bool PmfRulesPass(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const bool pmf = PmfInForce(pAd);
    if (IsDisassocOrDeauth(subtype) && IsGroupAddress(f->Header + HDR_ADDR1))
        return !pmf || PMF_ExtractBIPAction(pAd, f->Header, f->MpduLength) == 0;
    const SecuritySettings& sec = pAd->Security.Cfg;
    const bool rulesApply = (pmf && sec.PortSecured == PORT_SECURED) || sec.PmfOption != 0;
    const bool robust = IsDisassocOrDeauth(subtype) || subtype == SUBTYPE_ACTION;
    if (!rulesApply || !robust || (f->Record->RxInfo & RXINFO_U2M) == 0) return true;
    return RobustUnicastFramePasses(pAd, f, subtype);
}

void RecordMgmtPhyCfg(QXMPAdapter* pAd, const RxWiFields& wi) {
    WritePhyCfgOfRxWi(pAd, &pAd->Data.RxStats.LastRxMgmtPhyCfg, wi);
}

RxStepResult ManagementFrame(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    if (!PmfRulesPass(pAd, f, subtype)) {
        QX_TRACE(TRACE_LEVEL_VERBOSE, FLAG_RX, "management subtype %u refused by the protected-frame rules", subtype);
        return RX_STEP_DROP;
    }
    const RxWiFields& wi = f->Record->RxWi;
    RecordMgmtPhyCfg(pAd, wi);
    // The frame as it now stands: software decryption may have shortened its body.
    MlmeEnqueueForRecv(pAd, wi.Wcid, wi.Rssi0, wi.Rssi1, wi.Rssi2, wi.AgcGain, f->HeaderLength + f->PayloadLength,
                       f->Header);
    return RX_STEP_QUEUED;
}

RxStepResult ControlFrame(QXMPAdapter* pAd, RxFrame* f, uint8_t subtype) {
    const UCHAR mode = pAd->Sta.Cfg.PhyMode;
    if (subtype != SUBTYPE_BLOCK_ACK_REQ || mode < PHYMODE_HT_FIRST || mode > PHYMODE_HT_LAST) return RX_STEP_DROP;
    CntlEnqueueForRecv(pAd, f->Record->RxWi.Wcid, f->MpduLength, f->Header);
    return RX_STEP_QUEUED;
}

}  // namespace

RxStepResult RxStepDispatch(QXMPAdapter* pAd, RxFrame* f) {
    const uint16_t fc = GetLe16(f->Header + HDR_FRAME_CONTROL);
    switch (FrameTypeOf(fc)) {
    case FC_TYPE_DATA:
        QXMPRxDataFrame(pAd, f);
        return RX_STEP_QUEUED;
    case FC_TYPE_MGMT:
        return ManagementFrame(pAd, f, FrameSubtypeOf(fc));
    case FC_TYPE_CONTROL:
        return ControlFrame(pAd, f, FrameSubtypeOf(fc));
    default:
        return RX_STEP_DROP;
    }
}
